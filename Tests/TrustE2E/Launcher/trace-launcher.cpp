// trace-launcher PROGRAM ARGS...: runs PROGRAM traced by this process, as a debugger would,
// passing its signals on, and exits as it exits.

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: trace-launcher PROGRAM ARGS...\n");
        return 2;
    }
    pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        ::execv(argv[1], argv + 1);
        _exit(127);
    }
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, 0) < 0) return 1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        int signal = WIFSTOPPED(status) ? WSTOPSIG(status) : 0;
        if (signal == SIGTRAP) signal = 0;  // the stop at exec is ours, not the program's
        ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
}
