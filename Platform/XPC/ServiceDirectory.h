#pragma once
// Where services live: a Unix socket named after the service in the plain (per-user) or the
// privileged (system) service folder. QEL_SERVICE_DIR and QEL_PRIVILEGED_SERVICE_DIR move them.
//
// The plain folder is private to its user: made with mode 0700 when missing, refused when
// another user owns it or others can write it. The privileged folder is owned by root (or, for
// tests, by the user running) and not writable by others; its sockets accept every user.

#include <optional>
#include <string>
#include <sys/types.h>

namespace xpc {

class ServiceDirectory {
public:
    static std::string path(bool privileged);
    // The checked folder (made first when `create`), or none with the reason in `why`.
    [[nodiscard]] static std::optional<std::string> prepare(bool privileged, bool create, std::string& why);
    // The socket path of a service in its checked folder.
    [[nodiscard]] static std::optional<std::string> socketPath(const std::string& serviceName, bool privileged,
                                                               bool create, std::string& why);
    static bool isValidServiceName(const std::string& name);

    // The user whom plain services serve: the effective user, unless a test says otherwise.
    static uid_t expectedPeerUser();
    static void setExpectedPeerUserForTesting(std::optional<uid_t> uid);
};

}  // namespace xpc
