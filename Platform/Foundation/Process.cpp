/*
 * Starts a program with posix_spawn and sends its standard output and error into Pipes or
 * /dev/null. It can then wait for the child, poll it, or let a background thread reap it. Waiting
 * and polling return early until launch has made a child. waited_ marks the child as reaped, so it
 * is waited for only once.
 */
#include "Foundation/Process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace foundation {

Process::~Process() {
    // The detached thread holds only a copy of the pid, so it keeps running after this object is
    // gone.
    if (pid_ > 0 && !waited_) {
        // Reaps the child once it ends, so no zombie is left behind.
        std::thread([pid = pid_] {
            int st;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
}

std::string Process::systemToolPath(const std::string& path) {
    const char* root = std::getenv("QEL_TOOL_ROOT");
    std::string prefix = root ? root : "";
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    // Trailing slashes are dropped from the root before joining, so a root of "/opt/x/" and a path
    // of "/bin/ls" give "/opt/x/bin/ls". With the variable unset, the path is returned unchanged.
    return prefix + path;
}

ErrorPtr Process::launch() {
    // A second launch of the same object is refused.
    if (pid_ > 0) return Error::make(std::string(kCocoaErrorDomain), CocoaError::FileWriteUnknown);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With neither a pipe nor the null flag, the child shares this process's own stream.
    auto route = [&](const std::shared_ptr<Pipe>& pipe, bool toNull, int target) {
        if (pipe && pipe->writeDescriptor() >= 0)
            posix_spawn_file_actions_adddup2(&actions, pipe->writeDescriptor(), target);
        else if (toNull) posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
    };
    route(stdout_, outNull_, STDOUT_FILENO);
    route(stderr_, errNull_, STDERR_FILENO);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(launchPath_.c_str()));
    for (auto& a : arguments_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // A NUL (a decoded "%00") would cut the path short: such a path names no program.
    bool unusable = launchPath_.empty() || launchPath_.find('\0') != std::string::npos;
    // No spawn is tried for an unusable path, and the error is reported as ENOENT.
    int rc = unusable ? ENOENT : ::posix_spawn(&pid, launchPath_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its copies; ours would keep the pipes from ever reaching their end.
    if (stdout_) stdout_->closeWriting();
    if (stderr_) stderr_->closeWriting();
    if (rc != 0) return Error::fileError(rc, launchPath_, false);
    pid_ = pid;
    return nullptr;
}

void Process::waitUntilExit() {
    if (pid_ <= 0 || waited_) return;
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
        if (errno != EINTR) {
            waited_ = true;
            return;
        }
    }
    waited_ = true;
    // Gives the exit code, or 128 plus the signal number, so a child ended by signal 9 reports
    // 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : 0;
}

bool Process::isRunning() const {
    if (pid_ <= 0 || waited_) return false;
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped by waitUntilExit, and si_pid stays 0 while the child
    // has not exited.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

}  // namespace foundation
