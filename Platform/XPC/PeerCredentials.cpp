#include "XPC/PeerCredentials.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace xpc {

bool readPeerCredentials(int fd, Connection::PeerCredentials& peer) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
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
