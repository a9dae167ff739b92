// qel-peak-memory OUTPUT COMMAND...: runs COMMAND with standard output kept and standard error
// dropped, then writes "<wall seconds> <peak resident KiB>" to OUTPUT. A small launcher, so the
// child's peak is not raised by the memory of whoever starts it.

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qel-peak-memory OUTPUT COMMAND...\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        ::execvp(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) return 1;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (FILE* out = std::fopen(argv[1], "w")) {
        std::fprintf(out, "%.6f %ld\n", seconds, usage.ru_maxrss);
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
