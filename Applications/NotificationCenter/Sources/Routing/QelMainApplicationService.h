#pragma once
// Sends commands to the main application by opening a URL of the product's scheme with the
// application bundle at applicationPath.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/URL.h"
#include "QelIMainApplicationService.h"

class QelMainApplicationService : public QelIMainApplicationService {
public:
    explicit QelMainApplicationService(std::string applicationPath);
    // Made once, with the main bundle location; the default handler makes its own instead.
    static const std::shared_ptr<QelMainApplicationService>& shared();

    const std::string& applicationPath() const { return applicationPath_; }

    void openAssistantHome() override;
    void openDuplicateScanResults() override;
    void openBigFilesScanResults() override;
    void openCheckForUpdates() override;
    void openPreferences() override;
    void openLeftoversForAppID(const std::string& appID) override;
    void openCleanResults() override;

    // The command URL for a selector and its parameters ("comjxqelurlscheme://com.jx.qel/<selector>?...").
    static foundation::URLPtr commandURL(std::string_view selector, const std::vector<std::string>& parameters);

private:
    void launchAndPerform(std::string_view selector, const std::vector<std::string>& parameters = {});

    std::string applicationPath_;
};
