// Stand-in for the utility's main application: records each URL it is started with, one per
// line, in the file named by QEL_MAIN_APP_LOG, or prints it when that is unset. --help prints the
// usage (exit 0); no URL is a usage error (exit 2); a log file that cannot be written, exit 1.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

constexpr const char* kUsage =
    "usage: qel-main-app URL...\n"
    "  records each URL, one per line, in the file QEL_MAIN_APP_LOG names (else prints it)\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* logPath = std::getenv("QEL_MAIN_APP_LOG");
    for (int i = 1; i < argc; ++i) {
        std::string line = std::string(argv[i]) + "\n";
        if (!logPath || !*logPath) {
            std::fputs(line.c_str(), stdout);
            continue;
        }
        int fd = ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(logPath);
            return 1;
        }
        ::flock(fd, LOCK_EX);  // several copies may be started at once
        ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
        if (written != static_cast<ssize_t>(line.size())) return 1;
    }
    return 0;
}
