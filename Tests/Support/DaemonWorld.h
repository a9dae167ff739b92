/*
 * Sets up a throwaway root under /tmp holding a platform folder with the daemon's support, log and
 * preferences folders, a fresh signing key whose requirement is written to the daemon's
 * preferences, and an environment map that points the daemon's platform, service, home and temp
 * variables into that root. startDaemon() starts the daemon and waits for its socket in the
 * services folder. client() runs a signed copy of the client with one request and collects what it
 * printed. Every program started here gets this process's environment with `env` laid over it. The
 * destructor stops the daemon with SIGTERM, waits for it and removes the whole root.
 */
#pragma once
// The real daemon as root on a private platform root, private service folders and its own keys,
// with its real client signed (its libraries beside it, signed like it), for end-to-end tests.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Security/Requirement.h"
#include "Security/Signature.h"
#include "Security/SigningKey.h"

extern char** environ;

namespace e2e {

inline const std::string kIdentifier = "com.jx.qel.Qel";
inline const std::string kDaemon = std::string(QEL_BINARY_DIR) + "/Applications/QelDaemon";
inline const std::string kClient = std::string(QEL_BINARY_DIR) + "/Tools/DaemonClient/qel-daemon-client";

// What a program printed and how it ended.
struct Outcome {
    int exitCode = -1;
    std::string output, errors;
};

class DaemonWorld {
public:
    // `prepareLog` makes what is at the log path before the daemon starts; by default an empty
    // file, which turns logging on.
    explicit DaemonWorld(std::function<void(const std::string& logPath)> prepareLog = {}) {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/qel-world-XXXXXX";
        // mkdtemp fills in the XXXXXX of the pattern in place and makes the folder with mode 0700;
        // the chmod opens it to 0755 so other users can enter it.
        root = ::mkdtemp(pattern);
        ::chmod(root.c_str(), 0755);
        platform = root + "/platform";
        support = platform + "/Library/Application Support/com.jx.qel";
        logPath = support + "/log/QelDaemon.log";
        fs::create_directories(support + "/log");
        // A given prepareLog alone decides what is at the log path; the empty file is made only
        // without it.
        if (prepareLog) prepareLog(logPath);
        else std::ofstream(logPath).close();
        fs::create_directories(platform + "/Library/Preferences");
        fs::create_directories(platform + "/Applications");
        for (auto dir : {"/services", "/user-services", "/tmp", "/home", "/bin", "/lib"}) fs::create_directories(root + dir);
        ::chmod((root + "/tmp").c_str(), 01777);
        key = std::make_unique<security::SigningKey>(security::SigningKey::generate().value());
        // The requirement names kIdentifier and the public half of the same key that
        // signedClient() signs with.
        security::Requirement{kIdentifier, key->publicKey()}.writeToFile(platform + "/Library/Preferences/com.jx.qel.QelDaemon.plist");
        // Laid over the inherited environment by spawn(); HOME and XDG_RUNTIME_DIR share one
        // folder.
        env = {{"QEL_PLATFORM_ROOT", platform},
               {"QEL_PRIVILEGED_SERVICE_DIR", root + "/services"},
               {"QEL_SERVICE_DIR", root + "/user-services"},
               {"HOME", root + "/home"},
               {"TMPDIR", root + "/tmp"},
               {"XDG_RUNTIME_DIR", root + "/home"}};
    }
    ~DaemonWorld() {
        // daemon stays -1 unless startDaemon() ran.
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    DaemonWorld(const DaemonWorld&) = delete;
    DaemonWorld& operator=(const DaemonWorld&) = delete;

    bool startDaemon() {
        daemon = spawn({kDaemon}, nullptr, nullptr);
        std::string socket = root + "/services/com.jx.qel.DaemonServer";
        // The wait ends early when the daemon exits before its socket appears; alive() then makes
        // the result false.
        return eventually([&] { return std::filesystem::exists(socket) || !alive(); }, 30) && alive();
    }
    // With WNOHANG, waitpid gives 0 while the child runs and reaps it once it has exited; later
    // calls give -1, so a dead daemon stays not alive.
    bool alive() const { return daemon > 0 && ::waitpid(daemon, nullptr, WNOHANG) == 0; }

    // A copy of the client signed as the main application, its build libraries beside it.
    std::string signedClient() {
        namespace fs = std::filesystem;
        std::string path = root + "/bin/client";
        // Made and signed once per world; later calls reuse the copy.
        if (fs::exists(path)) return path;
        fs::copy_file(kClient, path);
        ::chmod(path.c_str(), 0755);
        EXPECT_EQ(security::signFile(path, kIdentifier, *key), nullptr);
        // The copies go to root/lib, which spawn() puts on LD_LIBRARY_PATH for programs in
        // root/bin.
        for (const auto& library : buildLibrariesOf(kClient)) {
            std::string copy = root + "/lib/" + fs::path(library).filename().string();
            fs::copy_file(library, copy, fs::copy_options::overwrite_existing);
            EXPECT_EQ(security::signFile(copy, kIdentifier, *key), nullptr);
        }
        return path;
    }

    // The signed client, as root, with one request.
    Outcome client(const std::vector<std::string>& args) {
        std::vector<std::string> all = {signedClient()};
        all.insert(all.end(), args.begin(), args.end());
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
        // The child gets the write ends as its standard output and error; closing the parent's
        // copies lets drain() see end of file once the child exits.
        pid_t pid = spawn(all, out, err);
        ::close(out[1]);
        ::close(err[1]);
        Outcome outcome;
        // Standard error is read on its own thread so a child blocked on one full pipe cannot
        // stall the read of the other.
        std::thread errors([&] { outcome.errors = drain(err[0]); });
        outcome.output = drain(out[0]);
        errors.join();
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by signal 15 gives 143.
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (!outcome.output.empty() && outcome.output.back() == '\n') outcome.output.pop_back();
        return outcome;
    }

    std::string log() const { return readFile(logPath); }
    bool logHas(const std::string& text) const {
        // Rereads the whole log on each poll, for up to 30 seconds.
        return eventually([&] { return log().find(text) != std::string::npos; }, 30);
    }

    std::string root, platform, support, logPath;
    std::unique_ptr<security::SigningKey> key;
    std::map<std::string, std::string> env;
    pid_t daemon = -1;

private:
    // The libraries of this build that `program` loads; system libraries need no signature.
    static std::vector<std::string> buildLibrariesOf(const std::string& program) {
        std::vector<std::string> found;
        // With LD_TRACE_LOADED_OBJECTS set, the glibc dynamic loader lists the libraries the
        // program loads instead of running it.
        auto listing = runShell("LD_TRACE_LOADED_OBJECTS=1 '" + program + "'");
        std::istringstream lines(listing.output);
        for (std::string text; std::getline(lines, text);) {
            auto arrow = text.find("=> ");
            if (arrow == std::string::npos) continue;
            // From "libx.so => /b/libx.so (0x7f...)" this takes "/b/libx.so", the text between "=>
            // " and " (".
            std::string path = text.substr(arrow + 3, text.find(" (", arrow) - arrow - 3);
            // rfind at position 0 is a prefix test: only libraries under the build folder are
            // kept.
            if (path.rfind(QEL_BINARY_DIR, 0) == 0) found.push_back(path);
        }
        return found;
    }
    static std::string drain(int fd) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return text;
    }
    pid_t spawn(const std::vector<std::string>& args, int* out, int* err) {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            // Drops inherited entries whose names `env` sets, and any inherited LD_LIBRARY_PATH,
            // so the only one is the one added below.
            if (!env.count(entry.substr(0, entry.find('='))) && entry.rfind("LD_LIBRARY_PATH=", 0) != 0) environment.push_back(entry);
        }
        for (auto& [k, v] : env) environment.push_back(k + "=" + v);
        // Only programs copied into root/bin load the signed libraries from root/lib.
        if (args.front().rfind(root + "/bin/", 0) == 0) environment.push_back("LD_LIBRARY_PATH=" + root + "/lib");
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (out) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (err) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << argv[0];
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
};

}  // namespace e2e
