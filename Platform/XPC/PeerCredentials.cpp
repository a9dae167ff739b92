#include "XPC/PeerCredentials.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace xpc {

namespace {

// The peer's supplementary groups as the kernel held them at connect; false when it gives none.
bool readPeerGroups(int fd, std::vector<gid_t>& groups) {
    groups.assign(64, 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
            groups.resize(len / sizeof(gid_t));
            return true;
        }
        // Too small: the kernel said how much it needs.
        if (errno != ERANGE || len <= groups.size() * sizeof(gid_t)) break;
        groups.assign(len / sizeof(gid_t), 0);
    }
    groups.clear();
    return false;
}

}  // namespace

bool readPeerCredentials(int fd, Connection::PeerCredentials& peer) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    int saved = errno;
    peer.groupsKnown = readPeerGroups(fd, peer.groups);
    errno = saved;
    peer.pidfd = -1;
    peer.pidfdError = 0;
    int pidfd = -1;
    socklen_t plen = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &plen) == 0 && pidfd >= 0) {
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        peer.pidfd = pidfd;
        return true;
    }
    peer.pidfdError = errno;
    // Out of descriptors: pidfd_open would fail the same way, and the reason must stay that.
    if (isOutOfDescriptors(peer.pidfdError)) return true;
#ifdef SYS_pidfd_open
    long r = ::syscall(SYS_pidfd_open, cred.pid, 0);
    if (r >= 0) {
        peer.pidfd = static_cast<int>(r);
        peer.pidfdError = 0;
    } else {
        peer.pidfdError = errno;
    }
#endif
    return true;
}

bool isOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace xpc
