#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Object.h"
#include "Foundation/UserIdentity.h"
#include "IQelDaemonService.h"
#include "Security/Requirement.h"

// Carries out the daemon's requests, with root rights for root and administrators and with the
// client's own rights for anyone else; one per accepted connection.
class QelDaemonService : public foundation::Object, public IQelDaemonService {
    QEL_OBJECT_CLASS("QelDaemonService")
public:
    // Runs the client check again for the connection the requests come on; why the client is
    // refused now, or none.
    using ClientCheck = std::function<std::optional<std::string>()>;

    // The rights requests are carried out with.
    struct Rights {
        // None: the daemon's own (root); else that user's, on the requesting thread only.
        std::optional<foundation::UserIdentity> runAs;
        // Whose rights and why, for the log.
        std::string description = "root rights";
    };

    // Uninstall scripts are started only when signed as `scriptRequirement` demands. Without a
    // `clientCheck` requests are not checked again (the service was made outside a connection).
    // Without `rights`, root's.
    explicit QelDaemonService(std::optional<security::Requirement> scriptRequirement = std::nullopt,
                              ClientCheck clientCheck = nullptr)
        : scriptRequirement_(std::move(scriptRequirement)), clientCheck_(std::move(clientCheck)) {}
    QelDaemonService(std::optional<security::Requirement> scriptRequirement, ClientCheck clientCheck, Rights rights)
        : scriptRequirement_(std::move(scriptRequirement)),
          clientCheck_(std::move(clientCheck)),
          rights_(std::move(rights)) {}

    // The rights for a client that connected as user `uid` with effective group `gid` and
    // supplementary `groups` (as the kernel held them then; `groupsKnown` false when it gave
    // none): root's for root and for a member of one of the requirement's administrator groups,
    // else that user's. Acting for a user, the client group is never lent on: the user's own
    // primary group (or the overflow group 65534) stands in for it.
    static Rights rightsFor(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, bool groupsKnown,
                            const std::optional<security::Requirement>& requirement);
    const Rights& rights() const { return rights_; }

    void checkIfAvailableWithCompletion(std::function<void(bool)> completion) override;
    // Acts only on an absolute file path: an empty path, "/", a relative or "~" path, a ".."
    // component or a NUL byte is refused with the Cocoa invalid-file-name error and nothing is
    // touched. A client that fails the check now gets the no-permission error. With a user's
    // rights, what that user may not remove stays and the reply carries the platform's error.
    void removeItemAt(
        std::shared_ptr<foundation::URL> url,
        std::function<void(std::shared_ptr<foundation::URL>, std::shared_ptr<foundation::Error>)> completion) override;
    // Replies YES once the uninstaller ran (or the location was refused); NO only to a client
    // that fails the check now, for which nothing is done. With a user's rights, the uninstaller
    // runs with them, script included.
    void uninstallWithApplicationLocation(std::shared_ptr<foundation::URL> url,
                                          std::function<void(bool)> completion) override;

    // Why the daemon does not act on this URL's path, or none.
    [[nodiscard]] static std::optional<std::string> refusalOfPath(const foundation::URL& url);

private:
    [[nodiscard]] std::optional<std::string> clientRefusal(const char* function) const;

    std::optional<security::Requirement> scriptRequirement_;
    ClientCheck clientCheck_;
    Rights rights_;
};
