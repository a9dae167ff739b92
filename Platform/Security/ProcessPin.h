#pragma once
// Holds on to one running process while its /proc files are read, so that a process id reused
// meanwhile cannot lend us another process's code.

#include <sys/types.h>

#include <optional>
#include <string>

namespace security {

class ProcessPin {
public:
    ProcessPin() = default;
    ~ProcessPin();
    ProcessPin(const ProcessPin&) = delete;
    ProcessPin& operator=(const ProcessPin&) = delete;

    // Pins `pid`, by `pidfd` when given (as SO_PEERPIDFD gives it; it stays the caller's), else
    // by a pidfd of its own. None when pinned; otherwise why not.
    std::optional<std::string> pin(pid_t pid, int pidfd);
    // The process's /proc folder, opened after the process was pinned: files opened beneath
    // it belong to that process or fail.
    int procFolder() const { return proc_; }
    pid_t pid() const { return pid_; }
    // Whether the pinned process has not ended; asked after reading, to know what was read
    // was its own.
    bool alive() const;

private:
    pid_t pid_ = 0;
    int pidfd_ = -1;
    bool ownsPidfd_ = false;
    int proc_ = -1;
    std::optional<unsigned long long> startedAt_;  // without pidfds: the start time tells a reuse
};

// "out of file descriptors (...)" for EMFILE and ENFILE, the system's text for others.
std::string describeErrno(int error);
bool isResourceErrno(int error);

}  // namespace security
