#include "Security/ThreadIdentity.h"

#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/securebits.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace security {

namespace {

// A uid that no call accepts: setfsuid(-1) changes nothing and says what the value is.
constexpr uid_t kQueryUid = static_cast<uid_t>(-1);
constexpr gid_t kQueryGid = static_cast<gid_t>(-1);

uid_t fileSystemUid() { return static_cast<uid_t>(::setfsuid(kQueryUid)); }
gid_t fileSystemGid() { return static_cast<gid_t>(::setfsgid(kQueryGid)); }

std::vector<gid_t> threadGroups() {
    long n = ::syscall(SYS_getgroups, 0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0) {
        n = ::syscall(SYS_getgroups, n, groups.data());
        groups.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return groups;
}

bool setThreadGroups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

// Takes uid, gid and groups for this thread; false (errno set) when any part did not hold.
bool apply(const foundation::UserIdentity& user) {
    if (!setThreadGroups(user.groups)) return false;
    ::setfsgid(user.gid);
    if (fileSystemGid() != user.gid) {
        errno = EPERM;
        return false;
    }
    ::setfsuid(user.uid);
    if (fileSystemUid() != user.uid) {
        errno = EPERM;
        return false;
    }
    return true;
}

}  // namespace

foundation::UserIdentity ScopedThreadIdentity::current() { return {fileSystemUid(), fileSystemGid(), threadGroups()}; }

ScopedThreadIdentity::ScopedThreadIdentity(const foundation::UserIdentity& user) : saved_(current()) {
    // With this bit the kernel would keep root's overriding capabilities under the user's uid.
    int bits = ::prctl(PR_GET_SECUREBITS);
    if (bits < 0 || (bits & SECBIT_NO_SETUID_FIXUP)) {
        failure_ = "cannot take the rights of uid " + std::to_string(user.uid) +
                   ": the process keeps its capabilities when its uid changes";
        return;
    }
    switched_ = true;
    if (!apply(user)) {
        int e = errno;
        restore();
        switched_ = false;
        failure_ = "cannot take the rights of uid " + std::to_string(user.uid) + ": " + std::strerror(e);
    }
}

ScopedThreadIdentity::~ScopedThreadIdentity() {
    if (switched_) restore();
}

void ScopedThreadIdentity::restore() {
    // Back in the opposite order: the uid first, so the capabilities to set the rest are there.
    ::setfsuid(saved_.uid);
    ::setfsgid(saved_.gid);
    bool groups = setThreadGroups(saved_.groups);
    if (!groups || fileSystemUid() != saved_.uid || fileSystemGid() != saved_.gid) {
        std::fprintf(stderr, "ScopedThreadIdentity: this thread cannot have its own rights back (uid %u, gid %u): %s\n",
                     static_cast<unsigned>(saved_.uid), static_cast<unsigned>(saved_.gid), std::strerror(errno));
        std::abort();
    }
}

}  // namespace security
