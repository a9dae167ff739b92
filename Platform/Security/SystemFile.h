#pragma once
// The system's own files: what only root can have put there or change.

#include <sys/stat.h>

#include <optional>
#include <string>

namespace security {

// None when `file` (the status of the open file at `path`) is a system file: owned by root, not
// writable by group or others, and so is every folder above it, up to /, none of them a link.
// Otherwise why not. `path` must be absolute and without "." or ".." steps.
std::optional<std::string> systemFileRefusal(const std::string& path, const struct stat& file);

}  // namespace security
