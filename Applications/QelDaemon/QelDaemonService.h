#pragma once

#include <optional>

#include "Foundation/Object.h"
#include "IQelDaemonService.h"
#include "Security/Requirement.h"

// Carries out the daemon's requests with root rights; one per accepted connection.
class QelDaemonService : public foundation::Object, public IQelDaemonService {
    QEL_OBJECT_CLASS("QelDaemonService")
public:
    // Uninstall scripts are started only when signed as `scriptRequirement` demands.
    explicit QelDaemonService(std::optional<security::Requirement> scriptRequirement = std::nullopt)
        : scriptRequirement_(std::move(scriptRequirement)) {}

    void checkIfAvailableWithCompletion(std::function<void(bool)> completion) override;
    void removeItemAt(std::shared_ptr<foundation::URL> url,
                      std::function<void(std::shared_ptr<foundation::URL>, std::shared_ptr<foundation::Error>)> completion) override;
    void uninstallWithApplicationLocation(std::shared_ptr<foundation::URL> url, std::function<void(bool)> completion) override;

private:
    std::optional<security::Requirement> scriptRequirement_;
};
