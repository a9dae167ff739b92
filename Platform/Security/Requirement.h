#pragma once
// A code requirement: the code must be signed for `identifier` by the holder of `publicKey`. For
// the daemon's client it may also name the group the installed client runs as, and it names the
// groups whose members the daemon acts for with root rights.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Security/SigningKey.h"

namespace security {

// The administrator groups when a requirement names none.
inline const std::vector<std::string> kDefaultAdminGroups{"sudo", "admin", "wheel"};

struct Requirement {
    Requirement() = default;
    Requirement(std::string identifier, Bytes publicKey)
        : identifier(std::move(identifier)), publicKey(std::move(publicKey)) {}

    std::string identifier;
    Bytes publicKey;  // raw Ed25519
    // The group the client must hold as its effective group when it connects: the installed
    // client is set-group-ID to it. None: any group.
    std::optional<std::string> group;
    // The groups whose members are served with root rights; none: kDefaultAdminGroups.
    std::optional<std::vector<std::string>> adminGroups;

    // The ids of the named groups, looked up by resolveGroups() (readFromFile does it). A name
    // that no group has is in `unknownGroups`: nobody holds it.
    std::optional<gid_t> groupID;
    std::vector<std::pair<std::string, gid_t>> adminGroupIDs;
    std::vector<std::string> unknownGroups;

    // When the named groups are looked up: `later` leaves it to the caller's resolveGroups(), for
    // a caller that does it off its start-up path (a name that is not in the group file loads
    // the system's user-database modules).
    enum class GroupLookup { now, later };

    // A requirement file is a setting that decides who may use a privileged service, so it is
    // refused unless it is a regular file (not a link) owned by `owner` and not writable by
    // group or others.
    static foundation::Result<Requirement> readFromFile(const std::string& path, uid_t owner = 0,
                                                        GroupLookup groups = GroupLookup::now);
    [[nodiscard]] foundation::ErrorPtr writeToFile(const std::string& path) const;
    std::string description() const;

    void resolveGroups();
    const std::vector<std::string>& adminGroupNames() const { return adminGroups ? *adminGroups : kDefaultAdminGroups; }
    // The first administrator group that a process with effective group `gid` and supplementary
    // `groups` holds, or none.
    std::optional<std::string> adminGroupHeldBy(gid_t gid, const std::vector<gid_t>& groups) const;
};

// Whether `name` can be a group name: 1 to 256 printable characters, no blank, no colon.
bool isPlausibleGroupName(const std::string& name);
// The id of the group named `name`, or none when there is no such group.
std::optional<gid_t> groupIDNamed(const std::string& name);

}  // namespace security
