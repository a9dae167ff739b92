#pragma once
// The user a privileged request is carried out for: the rights the kernel checks when the daemon
// acts on that user's behalf instead of with its own.

#include <sys/types.h>

#include <vector>

namespace foundation {

struct UserIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    // Supplementary groups, as the kernel held them for the user's process.
    std::vector<gid_t> groups;

    bool operator==(const UserIdentity&) const = default;
};

}  // namespace foundation
