#pragma once
// The daemon's trust boundary as an attacker meets it, shared by the end-to-end suites: a
// private platform root with its own service folders, keys and requirement made with the signing
// tool, the real daemon as root, the real client signed with its own libraries, and users to run
// programs as.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../Support/ChildProcess.h"

namespace trust {

namespace fs = std::filesystem;
using e2e::readFile;

// This suite's deadline for what the daemon brings about.
inline bool eventually(const std::function<bool()>& condition) { return e2e::eventually(condition, 30); }
// The daemon's start: a sanitized build starting at a load average of 85 on 8 processors took
// longer than 20 s. A daemon that dies ends the wait at once.
constexpr double kStartGuard = 120;

inline const std::string kIdentifier = "com.jx.qel.Qel";
inline const std::string kBuild = QEL_BINARY_DIR;
inline const std::string kDaemon = kBuild + "/Applications/QelDaemon";
inline const std::string kClient = kBuild + "/Tools/DaemonClient/qel-daemon-client";
inline const std::string kCodesign = kBuild + "/Tools/CodeSign/qel-codesign";
inline const std::string kTracer = kBuild + "/Tests/TrustE2E/trace-launcher";
inline const std::string kExecTrick = kBuild + "/Tests/TrustE2E/exec-trick";
inline const std::string kFdThief = kBuild + "/Tests/TrustE2E/fd-thief";
constexpr uid_t kNobody = 65534;

// Whom a program runs as: user, effective and real group, supplementary groups.
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};
inline User rootUser() { return {0, 0, {0}}; }
// An unprivileged user without groups.
inline User plainUser(uid_t uid) { return {uid, uid, {}}; }
// The id of a group that a Debian system has, or none.
inline std::optional<gid_t> groupNamed(const std::string& name) {
    group* g = ::getgrnam(name.c_str());
    return g ? std::optional<gid_t>(g->gr_gid) : std::nullopt;
}
// Nobody, in the administrator group sudo by a supplementary group only.
inline User administrator() { return {kNobody, kNobody, {kNobody, groupNamed("sudo").value_or(27)}}; }
// A system group that no user on the machine is a member of, to install the client as.
inline std::string memberlessGroup() {
    for (const char* name : {"games", "src", "voice", "fax", "floppy", "tape"}) {
        group* g = ::getgrnam(name);
        if (g && (!g->gr_mem || !g->gr_mem[0])) return name;
    }
    return "";
}


struct Outcome {
    int exitCode = -1;
    std::string output;
    pid_t pid = -1;
};

// Runs `args` as `user` with `env`, and collects its standard output.
inline Outcome run(const User& user, const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& workingFolder = "/") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    e2e::SpawnOptions options;
    options.output = out[1];
    if (user.uid != 0) {
        options.uid = user.uid;
        options.gid = user.gid;
        options.groups = user.groups;
    }
    options.workingFolder = workingFolder;
    pid_t pid = e2e::spawnTied(args, env, options);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return {};
    }
    Outcome outcome;
    outcome.pid = pid;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) outcome.output.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!outcome.output.empty() && outcome.output.back() == '\n') outcome.output.pop_back();
    return outcome;
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// How a world's client is installed and what its requirement names.
struct WorldOptions {
    // Further arguments of `qel-codesign requirement` (--group, --admin-group).
    std::vector<std::string> requirement;
    // Installed with `qel-codesign install` into root/installed, with these further arguments
    // (--group); else copied and signed by hand into root/app with its library folder.
    std::optional<std::vector<std::string>> install;
};

// A private platform root: service folders, a key pair and requirement made with the signing
// tool, the daemon, the client installed with its own libraries, all signed, and a folder that
// belongs to an unprivileged attacker.
class TrustWorld {
public:
    explicit TrustWorld(WorldOptions options = {}) {
        char pattern[] = "/tmp/qel-trust-XXXXXX";
        root = ::mkdtemp(pattern);
        ::chmod(root.c_str(), 0755);
        platform = root + "/platform";
        support = platform + "/Library/Application Support/com.jx.qel";
        fs::create_directories(support + "/log");
        std::ofstream(support + "/log/QelDaemon.log");
        fs::create_directories(platform + "/Library/Preferences");
        for (auto dir : {"/services", "/user-services", "/home", "/app/bin", "/app/lib", "/keys"})
            fs::create_directories(root + dir);
        for (auto dir : {"/services", "/app", "/app/bin", "/app/lib"}) ::chmod((root + dir).c_str(), 0755);
        attacker = root + "/attacker";
        fs::create_directories(attacker);
        ::chown(attacker.c_str(), kNobody, kNobody);
        ::chmod(attacker.c_str(), 0755);

        tool({"keygen", root + "/keys/pair"});
        requirementPath = platform + "/Library/Preferences/com.jx.qel.QelDaemon.plist";
        std::vector<std::string> requirement{"requirement", "--identifier", kIdentifier, "--key",
                                             root + "/keys/pair/signing.pub"};
        requirement.insert(requirement.end(), options.requirement.begin(), options.requirement.end());
        requirement.push_back(requirementPath);
        tool(requirement);
        if (options.install) {
            std::vector<std::string> install{"install", "--identifier", kIdentifier, "--key",
                                             root + "/keys/pair/signing.key"};
            install.insert(install.end(), options.install->begin(), options.install->end());
            install.insert(install.end(), {kClient, root + "/installed"});
            tool(install);
            client = root + "/installed/qel-daemon-client";
            for (const auto& entry : fs::directory_iterator(root + "/installed"))
                if (entry.path().extension() == ".so") libraries.push_back(entry.path());
        } else {
            installClient();
        }
    }
    ~TrustWorld() {
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
        fs::remove_all(root);
    }

    void tool(std::vector<std::string> args) {
        args.insert(args.begin(), kCodesign);
        auto outcome = run(rootUser(), args, {"PATH=/usr/bin:/bin"});
        EXPECT_EQ(outcome.exitCode, 0) << args[1] << ": " << outcome.output;
    }

    // The client and every library of ours it loads, copied beside each other the way the main
    // application ships, and signed in one go as the application is.
    void installClient() {
        client = root + "/app/bin/qel-daemon-client";
        fs::copy_file(kClient, client);
        auto listing = run(rootUser(), {kClient}, {"LD_TRACE_LOADED_OBJECTS=1"});
        std::istringstream lines(listing.output);
        std::vector<std::string> toSign{client};
        for (std::string line; std::getline(lines, line);) {
            auto arrow = line.find("=> ");
            if (arrow == std::string::npos) continue;
            std::string path = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
            if (path.rfind(kBuild, 0) != 0) continue;
            std::string copy = root + "/app/lib/" + fs::path(path).filename().string();
            fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
            libraries.push_back(copy);
            toSign.push_back(copy);
        }
        EXPECT_FALSE(libraries.empty()) << listing.output;
        std::vector<std::string> args{"sign", "--identifier", kIdentifier, "--key", root + "/keys/pair/signing.key"};
        args.insert(args.end(), toSign.begin(), toSign.end());
        tool(args);
    }

    bool startDaemon() {
        std::vector<std::string> env = baseEnv();
        env.push_back("HOME=" + root + "/home");
        daemon = e2e::spawnTied({kDaemon}, env);
        if (daemon < 0) return false;
        std::string socket = root + "/services/com.jx.qel.DaemonServer";
        return e2e::eventually([&] { return fs::exists(socket) || !alive(); }, kStartGuard) && alive();
    }
    bool alive() const { return daemon > 0 && ::waitpid(daemon, nullptr, WNOHANG) == 0; }

    std::vector<std::string> baseEnv() const {
        return {"QEL_PLATFORM_ROOT=" + platform, "QEL_PRIVILEGED_SERVICE_DIR=" + root + "/services",
                "QEL_SERVICE_DIR=" + root + "/user-services", "PATH=/usr/bin:/bin",
                // Sanitized builds: the runtime must not refuse to start behind a preloaded
                // library, and leak checking cannot run under a tracer.
                "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    }
    // The environment of a user's client: the application's own library folder, as its
    // launcher sets it, with `extra` added.
    std::vector<std::string> clientEnv(const std::vector<std::string>& extra, const std::string& libraryPath = "") const {
        auto env = baseEnv();
        env.push_back("HOME=" + attacker);
        env.push_back("XDG_RUNTIME_DIR=" + attacker);
        env.push_back("LD_LIBRARY_PATH=" + (libraryPath.empty() ? root + "/app/lib" : libraryPath));
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // A file of the attacker's, in a folder of the attacker's.
    std::string attackerFile(const std::string& relative) const {
        std::string path = attacker + "/" + relative;
        for (fs::path folder = fs::path(path).parent_path(); folder.string().size() > attacker.size(); folder = folder.parent_path()) {
            fs::create_directories(folder);
            ::chown(folder.c_str(), kNobody, kNobody);
        }
        return path;
    }
    std::string attackerCopy(const std::string& from, const std::string& relative) const {
        std::string path = attackerFile(relative);
        fs::copy_file(from, path, fs::copy_options::overwrite_existing);
        ::chown(path.c_str(), kNobody, kNobody);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // A root-only file that an attacker's client asks the daemon to remove.
    std::string decoy(const std::string& name) const {
        std::string path = root + "/decoy-" + name;
        std::ofstream(path) << "keep me";
        ::chmod(path.c_str(), 0600);
        return path;
    }

    std::string socketPath() const { return root + "/services/com.jx.qel.DaemonServer"; }

    // The frame the client writes for `args` ("remove", PATH), recorded on a socket of ours:
    // what an attacker who ran the client once would have.
    std::string recordRequest(const std::vector<std::string>& args) {
        std::string folder = root + "/recorder";
        fs::create_directories(folder);
        std::string path = folder + "/com.jx.qel.DaemonServer";
        int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        std::string frame;
        std::thread accepter([&] {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            std::uint8_t header[4];
            if (fd >= 0 && ::recv(fd, header, 4, MSG_WAITALL) == 4) {
                std::size_t length = (std::size_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
                std::string body(length, '\0');
                if (length < (1u << 20) && ::recv(fd, body.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length))
                    frame = std::string(reinterpret_cast<char*>(header), 4) + body;
            }
            if (fd >= 0) ::close(fd);
        });
        auto env = baseEnv();
        env[1] = "QEL_PRIVILEGED_SERVICE_DIR=" + folder;
        std::vector<std::string> command{kClient};
        command.insert(command.end(), args.begin(), args.end());
        run(rootUser(), command, env);
        accepter.join();
        ::close(listener);
        EXPECT_FALSE(frame.empty());
        std::string file = folder + "/frame-" + std::to_string(frames++);
        std::ofstream(file, std::ios::binary) << frame;
        ::chmod(file.c_str(), 0644);
        return file;
    }

    std::string log() const { return readFile(support + "/log/QelDaemon.log"); }
    // The refusal line of `pid`, once it is logged; empty if it never is.
    std::string refusalOf(pid_t pid) const {
        std::string needle = "refused connection from process " + std::to_string(pid) + " ";
        std::string line;
        eventually([&] {
            std::string text = log();
            auto at = text.find(needle);
            if (at == std::string::npos) return false;
            line = text.substr(at, text.find('\n', at) - at);
            return true;
        });
        return line;
    }
    std::size_t peakMemoryKilobytes() const {
        std::ifstream status("/proc/" + std::to_string(daemon) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
        return 0;
    }

    std::string root, platform, support, attacker, requirementPath, client;
    std::vector<std::string> libraries;
    pid_t daemon = -1;
    int frames = 0;
};

}  // namespace trust
