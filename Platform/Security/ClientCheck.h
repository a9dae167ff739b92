#pragma once
// Whether a connecting process may be served: all the code in it is the signer's or the
// system's, and nothing traces it.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "Security/Requirement.h"

namespace security {

// A client as the kernel recorded it when it connected (SO_PEERCRED, SO_PEERGROUPS, the pidfd).
struct ClientCredentials {
    pid_t pid = 0;
    int pidfd = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);  // effective
    std::vector<gid_t> groups;
    bool groupsKnown = false;
};

// None when the requirement names no client group, or when the client held it as its effective
// group at connect and is not a member of it; else why not. The group is what tells the installed
// client (set-group-ID, so run in secure mode and not dumpable) from anything else its user runs,
// and it is taken at connect, so an exec after connecting cannot lend it. A member could give it
// to any program of theirs (a set-group-ID copy, sg), so membership refuses.
std::optional<std::string> groupRefusal(const ClientCredentials& client, const Requirement& requirement);

// groupRefusal, then refusalOfProcess: the whole check of a connected client.
std::optional<std::string> refusalOfClient(const ClientCredentials& client, const Requirement& requirement);

// None when all the code in the process (its executable and every file-backed executable
// mapping) is the requirement's signer's or the system's, and nothing traces it; else why not.
// Thread-safe, called concurrently; repeat calls for unchanged files are cheap (cached).
std::optional<std::string> refusalOfProcess(pid_t pid, int pidfd, const Requirement& requirement);

// None when the open file `fd` (status `st`) at `path` is signed as `requirement` asks, by its
// detached signature beside `path`; else why not. The signature is read first, so a file that
// does not even claim the signer is never hashed.
std::optional<std::string> refusalOfSignedFile(int fd, const struct stat& st, const std::string& path,
                                               const Requirement& requirement);

// Processes with more mappings than this are refused rather than read to the end.
inline constexpr std::size_t kMaxMappings = 16384;

}  // namespace security
