/*
 * Decides whether a file, and every folder above it, could only have been placed and changed by
 * root; a refusal comes back as a reason string. The path is first checked as text, then the
 * file's given status, then each ancestor folder via lstat, up to /.
 */
#include "Security/SystemFile.h"

#include <cerrno>
#include <cstring>

namespace security {

namespace {

std::optional<std::string> ownershipRefusal(const std::string& what, const struct stat& st) {
    if (st.st_uid != 0) return what + " is owned by uid " + std::to_string(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return what + " is writable by group or others";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> systemFileRefusal(const std::string& path, const struct stat& file) {
    // The check is textual only: "/etc/x/../y" or "/etc//y" is refused without resolving anything.
    if (path.empty() || path.front() != '/' || path.find("/./") != std::string::npos ||
        path.find("/../") != std::string::npos || path.find("//") != std::string::npos ||
        (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0) ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
        return path + " is not a plain absolute path";
    if (auto refusal = ownershipRefusal(path, file)) return refusal;
    std::string folder = path;
    while (folder.size() > 1) {
        // Each pass cuts the last component. "/etc/q/k" checks "/etc/q", then "/etc", then "/"
        // (erase leaves "", which becomes "/"); the loop then stops at size 1.
        folder.erase(folder.rfind('/'));
        if (folder.empty()) folder = "/";
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0)
            return "folder " + folder + " cannot be examined (" + std::strerror(errno) + ")";
        // lstat does not follow links, so a symlinked folder is not a directory here and is
        // refused.
        if (!S_ISDIR(st.st_mode)) return folder + " is not a folder (a link?)";
        if (auto refusal = ownershipRefusal("folder " + folder, st)) return refusal;
    }
    return std::nullopt;
}

}  // namespace security
