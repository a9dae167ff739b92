#pragma once
// Programs started as a user would start them, for end-to-end tests: a pipe on standard input,
// standard output read line by line, and polling with a deadline instead of fixed sleeps.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2e {

// What a shell command printed and how it ended (its exit status, or -1 when it did not exit).
struct ShellRun {
    int status = -1;
    std::string output;
};

inline ShellRun runShell(const std::string& command) {
    ShellRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for what another process brings about; the limit only keeps a broken build from hanging.
inline bool eventually(const std::function<bool()>& done, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A program run with a pipe on standard input and its standard output read line by line.
class Child {
public:
    explicit Child(const std::string& path) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ), 0) << path;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        reader_ = std::thread([this, fd = out[0]] {
            std::string pending;
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) {
                pending.append(buf, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                    std::lock_guard lock(m_);
                    lines_.push_back(pending.substr(0, nl));
                }
            }
            ::close(fd);
        });
    }
    ~Child() { stop(); }
    void send(const std::string& line) { (void)!::write(input_, (line + "\n").data(), line.size() + 1); }
    int count(const std::string& part) {
        std::lock_guard lock(m_);
        int n = 0;
        for (const auto& l : lines_) n += l.find(part) != std::string::npos;
        return n;
    }
    // Everything read so far, for failure messages.
    std::string output() {
        std::lock_guard lock(m_);
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }
    bool waitFor(const std::string& part, double seconds, int times = 1) {
        return eventually([&] { return count(part) >= times; }, seconds);
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
            pid_ = -1;
        }
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (reader_.joinable()) reader_.join();
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::mutex m_;
    std::vector<std::string> lines_;
};

}  // namespace e2e
