/*
 * Pins one process while its /proc files are read. pin takes the caller's pidfd or opens its own,
 * confirms through fdinfo that it still names `pid`, opens /proc/<pid>, then calls alive() to show
 * the folder was opened while that same process lived. Without pidfd support, the start time from
 * /proc/<pid>/stat serves as the identity check. Callers read beneath procFolder() and then ask
 * alive() again. The destructor closes the folder, and closes the pidfd only when pin opened it.
 */
#include "Security/ProcessPin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace security {

namespace {

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    // With no pidfd_open number known, ENOSYS makes pin fall back to start times.
    errno = ENOSYS;
    return -1;
#endif
}

// A small /proc text; empty when unreadable, with errno set.
std::string readSmall(int dir, const char* name) {
    int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Stops at end of file, on an error, or once more than 64 KiB has been gathered. The saved
        // errno lets a failed open or read survive the close for the caller.
        if (n <= 0 || text.size() > 65536) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int saved = errno;
    ::close(fd);
    errno = saved;
    return text;
}

// The process id a pidfd refers to (-1 once the process is gone, 0 unknown), from its fdinfo.
pid_t pidOfPidfd(int pidfd, int& error) {
    std::string name = "/proc/self/fdinfo/" + std::to_string(pidfd);
    std::string text = readSmall(AT_FDCWD, name.c_str());
    // errno from readSmall means something only when nothing was read.
    error = text.empty() ? errno : 0;
    // The leading newline anchors the match at a line start. atol reads "-1" for an ended process
    // as well as a positive pid.
    auto at = text.find("\nPid:");
    if (at == std::string::npos) return 0;
    return static_cast<pid_t>(std::atol(text.c_str() + at + 5));
}

// Field 22 of /proc/<pid>/stat, the start time.
std::optional<unsigned long long> startTime(pid_t pid) {
    std::string name = "/proc/" + std::to_string(pid) + "/stat";
    std::string text = readSmall(AT_FDCWD, name.c_str());
    // The command name in parentheses can hold spaces and ')', so fields are counted from the last
    // ')'. p then points at field 3.
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
    const char* p = text.c_str() + close + 2;
    // Each pass skips past one space. Passes for fields 3 through 21 leave p at field 22.
    for (int field = 3; field < 22 && *p; ++field) {
        p = std::strchr(p, ' ');
        if (!p) return std::nullopt;
        ++p;
    }
    return std::strtoull(p, nullptr, 10);
}

}  // namespace

bool isResourceErrno(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

std::string describeErrno(int error) {
    if (error == EMFILE || error == ENFILE)
        return std::string("out of file descriptors (") + std::strerror(error) + ")";
    return std::strerror(error);
}

ProcessPin::~ProcessPin() {
    if (proc_ >= 0) ::close(proc_);
    if (ownsPidfd_ && pidfd_ >= 0) ::close(pidfd_);
}

std::optional<std::string> ProcessPin::pin(pid_t pid, int pidfd) {
    std::string who = "process " + std::to_string(pid);
    if (pid <= 0) return "no process id";
    pid_ = pid;
    if (pidfd < 0) {
        pidfd = openPidfd(pid);
        if (pidfd < 0) {
            if (isResourceErrno(errno)) return "cannot look at " + who + ": " + describeErrno(errno);
            // ENOSYS continues with no pidfd, so the start-time check below is used; any other
            // failure means there is no such process.
            if (errno != ENOSYS) return who + " is gone";
        }
        // Only a pidfd opened here is closed by the destructor; a caller's pidfd stays the
        // caller's.
        ownsPidfd_ = pidfd >= 0;
    }
    pidfd_ = pidfd;
    if (pidfd_ >= 0) {
        int error = 0;
        pid_t named = pidOfPidfd(pidfd_, error);
        if (error && isResourceErrno(error)) return "cannot look at " + who + ": " + describeErrno(error);
        // fdinfo naming another pid, -1 for an ended process, or 0 when it could not be read all
        // count as gone.
        if (named != pid) return who + " is gone";
    } else {
        startedAt_ = startTime(pid);
        if (!startedAt_) return who + " is gone";
    }
    std::string folder = "/proc/" + std::to_string(pid);
    // A descriptor for the folder lets later reads use openat beneath it instead of resolving
    // /proc/<pid> again.
    proc_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_ < 0) {
        if (isResourceErrno(errno)) return "cannot look at " + who + ": " + describeErrno(errno);
        return who + " is gone";
    }
    // The folder was opened while the pinned process still lived, so it is that process's.
    if (!alive()) return who + " is gone";
    return std::nullopt;
}

bool ProcessPin::alive() const {
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        int n;
        // A zero timeout never waits, and a pidfd becomes readable once its process exits; calls
        // interrupted by a signal are retried.
        do n = ::poll(&p, 1, 0);
        while (n < 0 && errno == EINTR);
        return n == 0;  // readable (ended) or an error: either way not the process we meant
    }
    // A reused pid has another start time, so equal start times mean the same process. An
    // unreadable stat gives none and reads as ended.
    return startedAt_ && startTime(pid_) == startedAt_;
}

}  // namespace security
