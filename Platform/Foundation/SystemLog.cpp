/*
 * Formats the message, then prefixes a local timestamp with milliseconds, the process name, the
 * process id and the kernel thread id, and writes the entry to standard error, retrying until
 * every byte is out or a write fails.
 */
#include "Foundation/SystemLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "Foundation/ProcessInfo.h"

namespace foundation {

void NSLogv(std::string_view format, const std::vector<FormatArgument>& args) {
    std::string message = formatv(format, args);
    auto now = std::chrono::system_clock::now();
    auto secs = std::chrono::system_clock::to_time_t(now);
    // Only the sub-second part is kept: a time of 1234567 ms since the epoch gives 567, printed as
    // ".567".
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char head[160];
    std::snprintf(head, sizeof head, "%s.%03d ", stamp, static_cast<int>(ms));
    std::string entry = head + ProcessInfo::processName() + "[" + std::to_string(getpid()) + ":" +
                        std::to_string(static_cast<long>(syscall(SYS_gettid))) + "] " + message;
    if (entry.empty() || entry.back() != '\n') entry += '\n';
    // One write, so entries of concurrent threads do not mix.
    for (std::size_t off = 0; off < entry.size();) {
        // A short write continues from `off`; an error or a zero-byte write ends the entry, so
        // part of it may be lost.
        ssize_t w = ::write(STDERR_FILENO, entry.data() + off, entry.size() - off);
        if (w <= 0) break;
        off += static_cast<std::size_t>(w);
    }
}

}  // namespace foundation
