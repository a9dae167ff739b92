#pragma once
// A child process started from a launch path with arguments; standard streams go to pipes, to
// the null device or are inherited. The environment, the working folder and standard input are
// the caller's.

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Pipe.h"

namespace foundation {

class Process : public Object {
    QEL_OBJECT_CLASS("NSTask")
public:
    Process() = default;
    // A process still running when its object goes is waited for in the background.
    ~Process() override;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // A system tool's fixed path with the tool root (QEL_TOOL_ROOT, default none) in front, so
    // that tests can run stand-in tools.
    static std::string systemToolPath(const std::string& path);

    void setLaunchPath(std::string path) { launchPath_ = std::move(path); }
    const std::string& launchPath() const { return launchPath_; }
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    const std::vector<std::string>& arguments() const { return arguments_; }

    // A pipe (its writing end goes to the child and is closed here once launched), or none to
    // inherit the caller's stream.
    void setStandardOutput(std::shared_ptr<Pipe> pipe) {
        stdout_ = std::move(pipe);
        outNull_ = false;
    }
    void setStandardError(std::shared_ptr<Pipe> pipe) {
        stderr_ = std::move(pipe);
        errNull_ = false;
    }
    void setStandardOutputToNullDevice() {
        stdout_ = nullptr;
        outNull_ = true;
    }
    void setStandardErrorToNullDevice() {
        stderr_ = nullptr;
        errNull_ = true;
    }

    // Starts the child. An error (the platform's file error for a missing or unusable launch
    // path) when it could not be started; the pipes' writing ends are closed either way.
    [[nodiscard]] ErrorPtr launch();
    void waitUntilExit();
    bool isRunning() const;
    pid_t processIdentifier() const { return pid_; }
    // The exit status, or 128 + signal number for a child ended by a signal.
    int terminationStatus() const { return status_; }

private:
    std::string launchPath_;
    std::vector<std::string> arguments_;
    std::shared_ptr<Pipe> stdout_;
    std::shared_ptr<Pipe> stderr_;
    bool outNull_ = false;
    bool errNull_ = false;
    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = 0;
};

}  // namespace foundation
