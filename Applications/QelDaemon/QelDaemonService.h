#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Foundation/Object.h"
#include "IQelDaemonService.h"
#include "Security/Requirement.h"

// Carries out the daemon's requests with root rights; one per accepted connection.
class QelDaemonService : public foundation::Object, public IQelDaemonService {
    QEL_OBJECT_CLASS("QelDaemonService")
public:
    // Runs the client check again for the connection the requests come on; why the client is
    // refused now, or none.
    using ClientCheck = std::function<std::optional<std::string>()>;

    // Uninstall scripts are started only when signed as `scriptRequirement` demands. Without a
    // `clientCheck` requests are not checked again (the service was made outside a connection).
    explicit QelDaemonService(std::optional<security::Requirement> scriptRequirement = std::nullopt,
                              ClientCheck clientCheck = nullptr)
        : scriptRequirement_(std::move(scriptRequirement)), clientCheck_(std::move(clientCheck)) {}

    void checkIfAvailableWithCompletion(std::function<void(bool)> completion) override;
    // Acts only on an absolute file path: an empty path, "/", a relative or "~" path, a ".."
    // component or a NUL byte is refused with the Cocoa invalid-file-name error and nothing is
    // touched. A client that fails the check now gets the no-permission error.
    void removeItemAt(std::shared_ptr<foundation::URL> url,
                      std::function<void(std::shared_ptr<foundation::URL>, std::shared_ptr<foundation::Error>)> completion) override;
    // Replies YES once the uninstaller ran (or the location was refused); NO only to a client
    // that fails the check now, for which nothing is done.
    void uninstallWithApplicationLocation(std::shared_ptr<foundation::URL> url, std::function<void(bool)> completion) override;

    // Why the daemon does not act on this URL's path, or none.
    static std::optional<std::string> refusalOfPath(const foundation::URL& url);

private:
    std::optional<std::string> clientRefusal(const char* function) const;

    std::optional<security::Requirement> scriptRequirement_;
    ClientCheck clientCheck_;
};
