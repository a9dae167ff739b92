// qel-test-held-client SOCKET: connects to the daemon's socket as a client, hands the connected
// socket to the test over descriptor 3 and stops itself. Signed, it passes the daemon's checks,
// so what the test writes on that socket are this client's requests, and their replies are
// read by nobody. It links nothing of this build: all its code is its own or the system's.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: qel-test-held-client SOCKET\n", stderr);
        return 2;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[1]);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("qel-test-held-client: connect");
        return 1;
    }
    char byte = 'c';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    if (::sendmsg(3, &message, MSG_NOSIGNAL) != 1) {
        std::perror("qel-test-held-client: handing the socket over");
        return 1;
    }
    ::raise(SIGSTOP);
    for (;;) ::pause();
}
