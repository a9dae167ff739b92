/*
 * Finds and checks the folder that holds service sockets, and builds socket paths in it. path
 * picks the folder from environment variables with fallbacks. prepare optionally creates the
 * folder, then refuses a symbolic link, a non-folder, a folder owned by another user, or one
 * writable by group or others. socketPath checks the name, calls prepare, and checks that the
 * result fits a Unix socket address. A process-wide atomic lets tests override the expected peer
 * user.
 */
#include "XPC/ServiceDirectory.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace xpc {
namespace {

// The value -1 means no override; long long holds any uid_t as well as that sentinel.
std::atomic<long long> gExpectedPeerUser{-1};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one both give "".
    return v ? std::string(v) : std::string();
}

std::string trimSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Makes the missing parents of `path` (0755) and the folder itself with `mode`.
bool makeFolder(const std::string& path, mode_t mode, std::string& why) {
    // Starting at 1 skips the root slash, so "/a/b/c" makes "/a" and then "/a/b". An existing
    // parent is accepted whatever it is.
    for (std::size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
        std::string parent = path.substr(0, pos);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
            why = "cannot create " + parent + ": " + std::strerror(errno);
            return false;
        }
    }
    // An existing entry passes here; prepare examines what it finds.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        why = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::string ServiceDirectory::path(bool privileged) {
    if (privileged) {
        std::string p = env("QEL_PRIVILEGED_SERVICE_DIR");
        return p.empty() ? std::string("/run/com.jx.qel.services") : trimSlashes(p);
    }
    std::string p = env("QEL_SERVICE_DIR");
    if (!p.empty()) return trimSlashes(p);
    std::string runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.empty()) return trimSlashes(runtime) + "/xpc-services";
    std::string tmp = env("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    // The euid suffix keeps users apart; for example "/tmp/xpc-services-1000".
    return trimSlashes(tmp) + "/xpc-services-" + std::to_string(::geteuid());
}

std::optional<std::string> ServiceDirectory::prepare(bool privileged, bool create, std::string& why) {
    const std::string dir = path(privileged);
    // Catches a relative value taken from the environment.
    if (dir.empty() || dir[0] != '/') {
        why = "service folder " + dir + " is not an absolute path";
        return std::nullopt;
    }
    struct stat st {};
    // lstat, not stat, so a symbolic link is seen as itself and refused below.
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) {
            why = "service folder " + dir + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (!makeFolder(dir, privileged ? 0755 : 0700, why)) return std::nullopt;
        // Looks again, so the checks below apply to what is actually there.
        if (::lstat(dir.c_str(), &st) != 0) {
            why = "service folder " + dir + ": " + std::strerror(errno);
            return std::nullopt;
        }
    }
    if (S_ISLNK(st.st_mode)) {
        why = "service folder " + dir + " is a symbolic link";
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "service folder " + dir + " is not a folder";
        return std::nullopt;
    }
    const uid_t me = ::geteuid();
    // The privileged folder may belong to root or to the current user; the plain folder only to
    // the current user.
    if (privileged ? (st.st_uid != 0 && st.st_uid != me) : st.st_uid != me) {
        why = "service folder " + dir + " belongs to user " + std::to_string(st.st_uid);
        return std::nullopt;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = "service folder " + dir + " is writable by others";
        return std::nullopt;
    }
    return dir;
}

std::optional<std::string> ServiceDirectory::socketPath(const std::string& serviceName, bool privileged, bool create,
                                                        std::string& why) {
    if (!isValidServiceName(serviceName)) {
        why = "invalid service name \"" + serviceName + "\"";
        return std::nullopt;
    }
    auto dir = prepare(privileged, create, why);
    if (!dir) return std::nullopt;
    std::string p = *dir + "/" + serviceName;
    // Leaves room for the terminating NUL in sun_path.
    if (p.size() >= sizeof(sockaddr_un::sun_path)) {
        why = "socket path " + p + " is too long";
        return std::nullopt;
    }
    return p;
}

bool ServiceDirectory::isValidServiceName(const std::string& name) {
    if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
    // Only printable ASCII without space or '/', so the name stays one path component.
    for (unsigned char c : name)
        if (c == '/' || c < 0x21 || c > 0x7e) return false;
    return true;
}

uid_t ServiceDirectory::expectedPeerUser() {
    long long v = gExpectedPeerUser.load();
    return v < 0 ? ::geteuid() : static_cast<uid_t>(v);
}

void ServiceDirectory::setExpectedPeerUserForTesting(std::optional<uid_t> uid) {
    // nullopt stores -1 again, which restores the effective user.
    gExpectedPeerUser.store(uid ? static_cast<long long>(*uid) : -1);
}

}  // namespace xpc
