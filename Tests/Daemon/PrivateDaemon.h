#pragma once
// The daemon as a real process on a private platform root and private service folders, with
// its standard error collected, and signed programs to run against it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../Support/ChildProcess.h"

#include "Security/Requirement.h"
#include "Security/Signature.h"
#include "Security/SigningKey.h"

namespace daemontest {

namespace fs = std::filesystem;

inline const std::string kIdentifier = "com.jx.qel.Qel";
inline const std::string kDaemon = std::string(QEL_BINARY_DIR) + "/Applications/QelDaemon";
inline const std::string kClient = std::string(QEL_BINARY_DIR) + "/Tools/DaemonClient/qel-daemon-client";
inline const std::string kRequirementPath = "/Library/Preferences/com.jx.qel.QelDaemon.plist";

inline bool eventually(const std::function<bool()>& condition, double seconds = 30) {
    return e2e::eventually(condition, seconds);
}

inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The libraries of this build that `program` loads; system libraries need no signature.
inline std::vector<std::string> buildLibrariesOf(const std::string& program) {
    std::vector<std::string> found;
    auto listing = e2e::runShell("LD_TRACE_LOADED_OBJECTS=1 '" + program + "'");
    std::istringstream lines(listing.output);
    for (std::string text; std::getline(lines, text);) {
        auto arrow = text.find("=> ");
        if (arrow == std::string::npos) continue;
        std::string path = text.substr(arrow + 3, text.find(" (", arrow) - arrow - 3);
        if (path.rfind(QEL_BINARY_DIR, 0) == 0) found.push_back(path);
    }
    return found;
}

// A connection to `socket` from this (unsigned) process; the daemon refuses it. Returns once the
// daemon has hung up, so the refusal has been counted by then.
inline bool refusedConnection(const std::string& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    bool refused = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        timeval tv{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        refused = ::recv(fd, &c, 1, 0) == 0;
    }
    ::close(fd);
    return refused;
}

struct DaemonSetup {
    bool logFile = true;
    // How the requirement file is broken, if it is: "missing", "link", "writable", "malformed".
    std::string requirement;
};

class PrivateDaemon {
public:
    PrivateDaemon() : PrivateDaemon(DaemonSetup{}) {}
    explicit PrivateDaemon(const DaemonSetup& setup) {
        char pattern[] = "/tmp/qel-daemon-XXXXXX";
        root = ::mkdtemp(pattern);
        ::chmod(root.c_str(), 0755);
        platform = root + "/platform";
        support = platform + "/Library/Application Support/com.jx.qel";
        fs::create_directories(support + "/log");
        if (setup.logFile) std::ofstream(support + "/log/QelDaemon.log");  // logging is on when it exists
        fs::create_directories(platform + "/Library/Preferences");
        for (auto dir : {"/services", "/user-services", "/tmp", "/home", "/bin", "/lib"}) fs::create_directories(root + dir);
        ::chmod((root + "/tmp").c_str(), 01777);
        key = std::make_unique<security::SigningKey>(security::SigningKey::generate().value());
        std::string requirement = platform + kRequirementPath;
        const security::Requirement genuine{kIdentifier, key->publicKey()};
        if (setup.requirement == "link") {
            EXPECT_EQ(genuine.writeToFile(root + "/requirement.plist"), nullptr);
            fs::create_symlink(root + "/requirement.plist", requirement);
        } else if (setup.requirement == "malformed") {
            std::ofstream(requirement) << "<?xml version=\"1.0\"?><plist><dict><key>identifier</key>";
        } else if (setup.requirement != "missing") {
            EXPECT_EQ(genuine.writeToFile(requirement), nullptr);
            ::chmod(requirement.c_str(), setup.requirement == "writable" ? 0666 : 0644);
        }
        env = {{"QEL_PLATFORM_ROOT", platform},
               {"QEL_PRIVILEGED_SERVICE_DIR", root + "/services"},
               {"QEL_SERVICE_DIR", root + "/user-services"},
               {"HOME", root + "/home"},
               {"TMPDIR", root + "/tmp"},
               {"XDG_RUNTIME_DIR", root + "/home"}};
    }
    ~PrivateDaemon() {
        if (alive()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (errorReader_.joinable()) errorReader_.join();
        fs::remove_all(root);
    }
    PrivateDaemon(const PrivateDaemon&) = delete;
    PrivateDaemon& operator=(const PrivateDaemon&) = delete;

    std::string socket() const { return root + "/services/com.jx.qel.DaemonServer"; }

    // Starts the daemon; true once its socket is there.
    bool start() {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) return false;
        pid = spawn({kDaemon}, {{err[1], STDERR_FILENO}});
        ::close(err[1]);
        errorReader_ = std::thread([this, fd = err[0]] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                std::lock_guard lock(m_);
                errors_.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
        return eventually([&] { return fs::exists(socket()) || !alive(); }) && alive();
    }
    bool alive() {
        if (pid <= 0 || exited_) return false;
        if (::waitpid(pid, &status_, WNOHANG) != pid) return true;
        exited_ = true;
        return false;
    }

    // Sends `signal` and waits for the daemon to end: its exit status, or 128 + the signal
    // that ended it.
    int stop(int signal) {
        if (alive()) {
            ::kill(pid, signal);
            ::waitpid(pid, &status_, 0);
            exited_ = true;
        }
        pid = -1;
        if (errorReader_.joinable()) errorReader_.join();
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

    std::string log() const { return e2e::readFile(support + "/log/QelDaemon.log"); }
    std::string errors() {
        std::lock_guard lock(m_);
        return errors_;
    }

    // The daemon's resident memory, in bytes (VmRSS).
    std::size_t residentBytes() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
        return 0;
    }

    // A copy of `program` in the world, signed as the main application with the world's key,
    // its libraries of this build beside it, signed the same.
    std::string signedCopy(const std::string& program, const std::string& name) {
        std::string path = root + "/bin/" + name;
        fs::copy_file(program, path, fs::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
        EXPECT_EQ(security::signFile(path, kIdentifier, *key), nullptr);
        std::string libraries = root + "/lib/" + name;
        fs::create_directories(libraries);
        for (const auto& library : buildLibrariesOf(program)) {
            std::string copy = libraries + "/" + fs::path(library).filename().string();
            fs::copy_file(library, copy, fs::copy_options::overwrite_existing);
            EXPECT_EQ(security::signFile(copy, kIdentifier, *key), nullptr);
        }
        return path;
    }

    // Runs `program` with `args` to its end as root: what it printed and its exit status.
    e2e::ShellRun run(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return {};
        pid_t child = spawn(args, {{out[1], STDOUT_FILENO}});
        ::close(out[1]);
        e2e::ShellRun result;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    // Starts `args` in the world's environment with descriptors `dups` (from, to) in place, as
    // `uid` (and its group) when one is given.
    pid_t spawn(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& dups,
                std::optional<uid_t> uid = std::nullopt) {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!env.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
        }
        for (auto& [k, v] : env) environment.push_back(k + "=" + v);
        std::string libraries = root + "/lib/" + fs::path(args.front()).filename().string();
        if (args.front().rfind(root + "/bin/", 0) == 0 && fs::is_directory(libraries))
            environment.push_back("LD_LIBRARY_PATH=" + libraries);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_t child = -1;
        if (uid) {
            // posix_spawn cannot change the user: the child drops its rights and execs.
            child = ::fork();
            if (child == 0) {
                for (auto [from, to] : dups) ::dup2(from, to);
                if (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0) ::_exit(126);
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            return child;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (auto [from, to] : dups) posix_spawn_file_actions_adddup2(&actions, from, to);
        EXPECT_EQ(::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << argv[0];
        posix_spawn_file_actions_destroy(&actions);
        return child;
    }

    std::string root, platform, support;
    std::unique_ptr<security::SigningKey> key;
    std::map<std::string, std::string> env;
    pid_t pid = -1;

private:
    std::mutex m_;
    std::string errors_;
    std::thread errorReader_;
    bool exited_ = false;
    int status_ = 0;
};

}  // namespace daemontest
