// exec-trick SOCKET FRAME PROGRAM ARGS...: connects to SOCKET, writes the recorded request in
// FRAME on it and at once runs PROGRAM in its place, so that the process the daemon looks at is
// PROGRAM while the request on the socket is this program's. A child keeps a copy of the socket
// and prints what came back: "reply" (some bytes) or "closed" (the daemon hung up), or "timeout".

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: exec-trick SOCKET FRAME PROGRAM ARGS...\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::string frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // inherited by PROGRAM: no close-on-exec
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("exec-trick: connect");
        return 1;
    }
    // A daemon that has hung up already makes this fail; the watcher reports that as "closed".
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    std::fflush(stdout);
    pid_t watcher = ::fork();
    if (watcher == 0) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 60000);
        char byte;
        const char* seen = ready <= 0 ? "timeout" : ::read(fd, &byte, 1) > 0 ? "reply" : "closed";
        std::printf("exec-trick: %s\n", seen);
        std::fflush(stdout);
        _exit(0);
    }
    ::execv(argv[3], argv + 3);
    std::perror("exec-trick: exec");
    return 1;
}
