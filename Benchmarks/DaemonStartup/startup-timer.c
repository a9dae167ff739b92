/* qel-startup-timer SOCKET IDLE_SECONDS CLIENT... -- SERVER...
 * Starts SERVER, waits for SOCKET to appear, runs CLIENT until it exits 0, and prints the time
 * from the server's start to that first answer (ms), then, IDLE_SECONDS later, the server's
 * resident memory (KiB), then the processor time (user + system, ms) the server used in all,
 * once it is stopped at the end. Written in C so that the measuring costs next to nothing beside
 * what is measured. */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long rss_kib(pid_t pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    long kib = -1;
    while (status && fgets(line, sizeof line, status))
        if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, NULL, 10);
    if (status) fclose(status);
    return kib;
}

static pid_t start(char** argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, NULL, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

static int stop(pid_t server, const char* why) {
    fprintf(stderr, "qel-startup-timer: %s\n", why);
    kill(server, SIGTERM);
    waitpid(server, NULL, 0);
    return 1;
}

int main(int argc, char** argv) {
    int split = 0;
    for (int i = 3; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0) split = i;
    if (argc < 6 || split < 4 || split + 1 >= argc) {
        fprintf(stderr, "usage: qel-startup-timer SOCKET IDLE_SECONDS CLIENT... -- SERVER...\n");
        return 2;
    }
    const char* socket_path = argv[1];
    double idle = atof(argv[2]);
    argv[split] = NULL;
    char** client = argv + 3;
    char** server = argv + split + 1;
    unlink(socket_path);

    double begin = now_ms();
    pid_t daemon = start(server);
    if (daemon < 0) return 1;
    struct stat st;
    struct timespec pause = {0, 100000};
    while (stat(socket_path, &st) != 0) {
        if (waitpid(daemon, NULL, WNOHANG) != 0) return 1;
        if (now_ms() - begin > 30000) return stop(daemon, "the server made no socket");
        nanosleep(&pause, NULL);
    }
    for (;;) {
        int status = 0;
        pid_t pid = start(client);
        if (pid < 0 || waitpid(pid, &status, 0) < 0) return stop(daemon, "the client did not run");
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
        if (now_ms() - begin > 30000) return stop(daemon, "the client got no answer");
    }
    double elapsed = now_ms() - begin;
    struct timespec rest = {(time_t)idle, (long)((idle - (time_t)idle) * 1e9)};
    nanosleep(&rest, NULL);
    long kib = rss_kib(daemon);
    kill(daemon, SIGTERM);
    struct rusage usage;
    if (wait4(daemon, NULL, 0, &usage) < 0) return 1;
    double cpu =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    printf("%.3f %ld %.3f\n", elapsed, kib, cpu);
    return 0;
}
