#pragma once
// The identity of the process on the other end of a connected Unix socket, as the kernel
// reports it (never what the peer says about itself).

#include "XPC/Connection.h"

namespace xpc {

// Process, user and group ids from SO_PEERCRED, the supplementary groups from SO_PEERGROUPS
// (`groupsKnown` false when the kernel gives none), and a pidfd (SO_PEERPIDFD, or pidfd_open of
// the pid at once where the kernel lacks it); without a pidfd, `pidfdError` says why. False
// when the kernel gives no credentials.
[[nodiscard]] bool readPeerCredentials(int fd, Connection::PeerCredentials& peer);

// EMFILE or ENFILE: the process or the system has no descriptor left.
bool isOutOfDescriptors(int error);

}  // namespace xpc
