#pragma once
// Whether a connecting process may be served: all the code in it is the signer's or the
// system's, and nothing traces it.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "Security/Requirement.h"

namespace security {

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
