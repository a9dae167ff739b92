// Sends raw bytes to a stream socket and waits for the other side to hang up: a client that
// speaks no protocol, for tests of what a server makes of bad input. Uses only the C library, so
// a signed copy of it is a client whose code is all the signer's or the system's.
//
//   raw-socket-client SOCKET HEX   prints "sent N" and then "hung up" (exit 0) or "still open"
//                                  (exit 1) after 60 s; 2 when it could not connect.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: raw-socket-client SOCKET HEX\n");
        return 2;
    }
    std::string bytes;
    for (const char* h = argv[2]; h[0] && h[1]; h += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16)));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[1]);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "raw-socket-client: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    // The server may hang up before it has read everything: that is an answer, not a signal.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::printf("sent %zd\n", sent);
    std::fflush(stdout);
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) != 1) {
            std::printf("still open\n");
            return 1;
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
    }
    std::printf("hung up\n");
    return 0;
}
