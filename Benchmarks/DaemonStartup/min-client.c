/* qel-min-client SOCKET: sends one check to qel-min-server and prints the answer; exit 0 on YES. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: qel-min-client SOCKET\n");
        return 2;
    }
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    /* Refuses a path that leaves no room for the terminating NUL in sun_path, before the strcpy. */
    if (strlen(argv[1]) >= sizeof address.sun_path) return 2;
    strcpy(address.sun_path, argv[1]);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
    /* The last byte stays zero, so `answer` is terminated for fputs and strcmp. A single read
       takes at most 7 bytes, so a split or longer reply exits 1. */
    char answer[8] = {0};
    if (write(fd, "check\n", 6) != 6 || read(fd, answer, sizeof answer - 1) <= 0) return 1;
    close(fd);
    fputs(answer, stdout);
    return strcmp(answer, "YES\n") == 0 ? 0 : 1;
}
