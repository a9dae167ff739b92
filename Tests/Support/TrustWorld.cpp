/*
 * Builds and drives a throwaway world for end-to-end tests of the daemon. The constructor lays out
 * a platform root and service folders inside the TempDir and makes a key pair and requirement file
 * with the signing tool, spoiling that file when asked. It then installs the client, or copies and
 * signs it with its build libraries. startDaemon spawns the daemon and waits for its socket to
 * listen; alive and stopDaemon share exited_ and status_ so the child is waited for once. Programs
 * started by run and spawn get programEnv, which points LD_LIBRARY_PATH at a signed copy's own
 * library folder.
 */
#include "TrustWorld.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Security/Requirement.h"
#include "Security/Signature.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

namespace {

// The libraries of this build that `program` loads; system libraries need no signature.
std::vector<std::string> buildLibrariesOf(const std::string& program) {
    std::vector<std::string> found;
    // With LD_TRACE_LOADED_OBJECTS set, the glibc loader prints each library the program would
    // load instead of running it.
    auto listing = run(rootUser(), {program}, {"LD_TRACE_LOADED_OBJECTS=1"});
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find("=> ");
        if (arrow == std::string::npos) continue;
        // The path runs from after "=> " to " (". For example, "libx.so => /b/lib/libx.so (0x1)"
        // gives /b/lib/libx.so.
        std::string path = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
        // Only libraries under the build folder are kept; system libraries such as libc are
        // dropped.
        if (path.rfind(kBuild, 0) == 0) found.push_back(path);
    }
    return found;
}

// True once a socket at `path` listens. Its file is there from bind(), a moment before listen():
// a client that connected then would be turned away.
bool listening(const std::string& path) {
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, name;
        // The columns are Num, RefCount, Protocol, Flags, Type, St, Inode and Path. Unnamed
        // sockets have no path, so name stays empty and never matches.
        fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> name;
        // Flags are printed in hex, so they are parsed in base 16.
        if (name == path && (std::stoul(flags, nullptr, 16) & 0x10000)) return true;  // __SO_ACCEPTCON
    }
    return false;
}

}  // namespace

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool refusedConnection(const std::string& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts the path to fit sun_path and always ends it with a NUL.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    bool refused = false;
    // connect can succeed before the daemon decides anything, so its refusal shows up as the peer
    // closing the connection.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // A 30 s receive timeout bounds the wait if the daemon never answers; recv then returns -1
        // and refused stays false.
        timeval tv{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        // Only an orderly close (0 bytes) counts. A byte of data, a timeout or an error all give
        // false.
        refused = ::recv(fd, &c, 1, 0) == 0;
    }
    ::close(fd);
    return refused;
}

// root was copied from dir_.path in the member initializers, since dir_ is declared before it.
TrustWorld::TrustWorld(WorldOptions options) : options_(std::move(options)) {
    platform = root + "/platform";
    support = platform + "/Library/Application Support/com.jx.qel";
    logPath = support + "/log/QelDaemon.log";
    fs::create_directories(support + "/log");
    if (options_.prepareLog) options_.prepareLog(logPath);
    else std::ofstream(logPath).close();  // logging is on when the file exists
    fs::create_directories(platform + "/Library/Preferences");
    fs::create_directories(platform + "/Applications");
    for (auto folder :
         {"/services", "/user-services", "/tmp", "/home", "/bin", "/lib", "/app/bin", "/app/lib", "/keys"})
        fs::create_directories(root + folder);
    // 0755 lets non-root programs reach the service and application folders; tmp gets 01777,
    // sticky and open to all like /tmp.
    for (auto folder : {"/services", "/app", "/app/bin", "/app/lib"}) ::chmod((root + folder).c_str(), 0755);
    ::chmod((root + "/tmp").c_str(), 01777);
    attacker = root + "/attacker";
    // The folder is owned by kNobody. The (void)! on chown discards its result without a warning.
    fs::create_directories(attacker);
    (void)!::chown(attacker.c_str(), kNobody, kNobody);
    ::chmod(attacker.c_str(), 0755);
    // These pairs feed environment(); a test may add to or change them before starting the daemon.
    env = {{"QEL_PLATFORM_ROOT", platform},
           {"QEL_PRIVILEGED_SERVICE_DIR", root + "/services"},
           {"QEL_SERVICE_DIR", root + "/user-services"},
           {"HOME", root + "/home"},
           {"TMPDIR", root + "/tmp"},
           {"XDG_RUNTIME_DIR", root + "/home"}};

    tool({"keygen", root + "/keys/pair"});
    auto read = security::SigningKey::readFromFile(root + "/keys/pair/signing.key");
    EXPECT_TRUE(read) << "the signing tool's key does not read back";
    // If the key does not read back, key stays null, and signedCopy(program, name) then makes
    // unsigned copies.
    if (read) key = std::make_unique<security::SigningKey>(read.value());
    requirementPath = platform + "/Library/Preferences/com.jx.qel.QelDaemon.plist";
    std::vector<std::string> requirement{"requirement", "--identifier", kIdentifier, "--key",
                                         root + "/keys/pair/signing.pub"};
    // Extra options go after the key and before the output path, e.g. requirement --identifier ID
    // --key PUB --group G PLIST.
    requirement.insert(requirement.end(), options_.requirement.begin(), options_.requirement.end());
    requirement.push_back(requirementPath);
    tool(requirement);
    // Any other value, including empty, leaves the requirement file as the tool wrote it.
    const std::string& spoil = options_.spoilRequirement;
    if (spoil == "link") {
        // The content is the same, but the path is now a symbolic link to it.
        fs::rename(requirementPath, root + "/requirement.plist");
        fs::create_symlink(root + "/requirement.plist", requirementPath);
    } else if (spoil == "malformed") {
        // Overwrites the file with a plist cut off mid-dictionary.
        std::ofstream(requirementPath) << "<?xml version=\"1.0\"?><plist><dict><key>identifier</key>";
    } else if (spoil == "writable") {
        ::chmod(requirementPath.c_str(), 0666);
    } else if (spoil == "missing") {
        fs::remove(requirementPath);
    }

    if (options_.install) {
        std::vector<std::string> install{"install", "--identifier", kIdentifier, "--key",
                                         root + "/keys/pair/signing.key"};
        install.insert(install.end(), options_.install->begin(), options_.install->end());
        install.insert(install.end(), {kClient, root + "/installed"});
        tool(install);
        client = root + "/installed/qel-daemon-client";
        // In this mode libraries are the .so files the install step placed beside the client.
        for (const auto& entry : fs::directory_iterator(root + "/installed"))
            if (entry.path().extension() == ".so") libraries.push_back(entry.path());
    } else {
        installClient();
    }
}

// dir_ is destroyed after this body, so the daemon is gone before its folder is removed.
TrustWorld::~TrustWorld() {
    if (alive()) {
        ::kill(daemon, SIGTERM);
        ::waitpid(daemon, nullptr, 0);
    }
}

void TrustWorld::tool(std::vector<std::string> args) {
    // Once kCodesign is prepended, args[1] is the subcommand named in a failure message.
    args.insert(args.begin(), kCodesign);
    auto outcome = e2e::run(rootUser(), args, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(outcome.exitCode, 0) << args[1] << ": " << outcome.output << outcome.errors;
}

// The client and every library of ours it loads, copied beside each other the way the main
// application ships, and signed in one go as the application is.
void TrustWorld::installClient() {
    client = root + "/app/bin/qel-daemon-client";
    // copy_file without overwrite throws if the client is already there.
    fs::copy_file(kClient, client);
    std::vector<std::string> toSign{client};
    for (const auto& path : buildLibrariesOf(kClient)) {
        // Libraries are copied flat into app/lib; two with the same file name would overwrite each
        // other.
        std::string copy = root + "/app/lib/" + fs::path(path).filename().string();
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        libraries.push_back(copy);
        toSign.push_back(copy);
    }
    EXPECT_FALSE(libraries.empty()) << kClient << " loads no library of this build";
    std::vector<std::string> args{"sign", "--identifier", kIdentifier, "--key", root + "/keys/pair/signing.key"};
    args.insert(args.end(), toSign.begin(), toSign.end());
    // The client and every copied library are signed in one tool call.
    tool(args);
}

bool TrustWorld::startDaemon() {
    // The daemon's standard error, where the link's own lines go, is kept in the world.
    int errors = ::open((root + "/daemon.stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    EXPECT_GE(errors, 0);
    SpawnOptions spawnOptions;
    spawnOptions.errors = errors;
    daemon = spawnTied({kDaemon}, environment(), spawnOptions);
    // The parent's copy of the stderr descriptor is closed right after the spawn.
    if (errors >= 0) ::close(errors);
    // Cleared so alive() polls the newly started pid.
    exited_ = false;
    if (daemon < 0) return false;
    // The wait ends early if the daemon dies. The final alive() makes a daemon that died after
    // listening count as not started.
    return eventually([&] { return listening(socketPath()) || !alive(); }, kStartGuard) && alive();
}

bool TrustWorld::alive() const {
    // A daemon of -1 means never started or already stopped.
    if (daemon <= 0 || exited_) return false;
    // With WNOHANG, waitpid returns 0 while the daemon runs. It returns the pid once the daemon
    // has ended, with its status in status_.
    if (::waitpid(daemon, &status_, WNOHANG) != daemon) return true;
    // The pid is now reaped and cannot be waited for again, so later calls return false without
    // calling waitpid.
    exited_ = true;
    return false;
}

int TrustWorld::stopDaemon(int signal) {
    if (alive()) {
        ::kill(daemon, signal);
        ::waitpid(daemon, &status_, 0);
        exited_ = true;
    }
    // Reset so the destructor and alive() leave this pid alone.
    daemon = -1;
    // SIGTERM gives 128 + 15 = 143 and exit(3) gives 3. If the daemon never ran, status_ is still
    // 0, so the result is 0.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

std::string TrustWorld::daemonErrors() const { return readFile(root + "/daemon.stderr"); }

std::size_t TrustWorld::daemonStatusKilobytes(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(daemon) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
    return 0;
}

std::vector<std::string> TrustWorld::environment() const {
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    if (options_.inheritEnvironment) return environmentWith(entries);
    auto clean = baseEnv();
    // Only exact duplicates are dropped. If a test changes the value of a base variable, both
    // entries end up in the list.
    for (const auto& entry : entries)
        if (std::find(clean.begin(), clean.end(), entry) == clean.end()) clean.push_back(entry);
    return clean;
}

std::vector<std::string> TrustWorld::baseEnv() const {
    return {"QEL_PLATFORM_ROOT=" + platform, "QEL_PRIVILEGED_SERVICE_DIR=" + root + "/services",
            "QEL_SERVICE_DIR=" + root + "/user-services", "PATH=/usr/bin:/bin",
            // Sanitized builds: the runtime must not refuse to start behind a preloaded
            // library, and leak checking cannot run under a tracer.
            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
}

std::vector<std::string> TrustWorld::clientEnv(const std::vector<std::string>& extra,
                                               const std::string& libraryPath) const {
    auto all = baseEnv();
    all.push_back("HOME=" + attacker);
    all.push_back("XDG_RUNTIME_DIR=" + attacker);
    // An empty libraryPath falls back to the application's library folder.
    all.push_back("LD_LIBRARY_PATH=" + (libraryPath.empty() ? root + "/app/lib" : libraryPath));
    // Extra entries come last, after the defaults they may repeat.
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

std::string TrustWorld::signedCopy(const std::string& program, const std::string& name) {
    // Uses the world's key; if that key is null, the copy is left unsigned.
    return signedCopy(program, name, key.get());
}

std::string TrustWorld::signedCopy(const std::string& program, const std::string& name,
                                   const security::SigningKey* signer, const std::string& identifier) {
    std::string path = root + "/bin/" + name;
    fs::copy_file(program, path, fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    // With no signer there is no library folder, so programEnv keeps the world's LD_LIBRARY_PATH
    // for this copy.
    if (!signer) return path;
    // Any non-null result from signFile fails the test.
    EXPECT_EQ(security::signFile(path, identifier, *signer), nullptr);
    // Each copy gets its own library folder root/lib/NAME, which programEnv points the copy at.
    std::string folder = root + "/lib/" + name;
    fs::create_directories(folder);
    for (const auto& library : buildLibrariesOf(program)) {
        std::string copy = folder + "/" + fs::path(library).filename().string();
        fs::copy_file(library, copy, fs::copy_options::overwrite_existing);
        EXPECT_EQ(security::signFile(copy, identifier, *signer), nullptr);
    }
    return path;
}

std::vector<std::string> TrustWorld::programEnv(const std::string& program) const {
    auto all = environment();
    std::string folder;
    // An installed client is not matched here and keeps the environment's LD_LIBRARY_PATH. A copy
    // such as root/bin/tool maps to root/lib/tool.
    if (program == client && !options_.install) folder = root + "/app/lib";
    else if (program.rfind(root + "/bin/", 0) == 0) folder = root + "/lib/" + fs::path(program).filename().string();
    if (!folder.empty() && fs::is_directory(folder)) {
        // Earlier LD_LIBRARY_PATH entries are removed so only the program's own folder is set.
        std::erase_if(all, [](const std::string& e) { return e.rfind("LD_LIBRARY_PATH=", 0) == 0; });
        all.push_back("LD_LIBRARY_PATH=" + folder);
    }
    return all;
}

Outcome TrustWorld::run(const std::string& program, std::vector<std::string> args, std::optional<User> user) {
    args.insert(args.begin(), program);
    auto outcome = e2e::run(user.value_or(rootUser()), args, programEnv(program), "");
    // A program that fails to start fails the test, but its outcome is still returned.
    EXPECT_GT(outcome.pid, 0) << program;
    return outcome;
}

pid_t TrustWorld::spawn(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& dups,
                        std::optional<uid_t> uid) {
    SpawnOptions spawnOptions;
    for (auto [from, to] : dups) {
        // A pair (5, 1) becomes the output descriptor and (7, 3) goes to extra. A later pair for
        // the same standard stream replaces an earlier one.
        if (to == STDIN_FILENO) spawnOptions.input = from;
        else if (to == STDOUT_FILENO) spawnOptions.output = from;
        else if (to == STDERR_FILENO) spawnOptions.errors = from;
        else spawnOptions.extra.emplace_back(from, to);
    }
    spawnOptions.uid = uid;
    const pid_t pid = spawnTied(args, programEnv(args.front()), spawnOptions);
    EXPECT_GT(pid, 0) << args.front();
    return pid;
}

std::string TrustWorld::attackerFile(const std::string& relative) const {
    std::string path = attacker + "/" + relative;
    // Walks from the file's parent up to, but not including, the nobody-owned folder. For "a/b/f"
    // it creates and chowns a/b, then a.
    for (fs::path folder = fs::path(path).parent_path(); folder.string().size() > attacker.size();
         folder = folder.parent_path()) {
        fs::create_directories(folder);
        (void)!::chown(folder.c_str(), kNobody, kNobody);
    }
    return path;
}

std::string TrustWorld::attackerCopy(const std::string& from, const std::string& relative) const {
    std::string path = attackerFile(relative);
    fs::copy_file(from, path, fs::copy_options::overwrite_existing);
    (void)!::chown(path.c_str(), kNobody, kNobody);
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string TrustWorld::decoy(const std::string& name) const {
    std::string path = root + "/decoy-" + name;
    std::ofstream(path) << "keep me";
    ::chmod(path.c_str(), 0600);
    return path;
}

std::string TrustWorld::recordRequest(const std::vector<std::string>& args) {
    std::string folder = root + "/recorder";
    fs::create_directories(folder);
    std::string path = folder + "/com.jx.qel.DaemonServer";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The socket listens before the client starts, so the client's connect finds it ready.
    EXPECT_EQ(::listen(listener, 1), 0);
    std::string frame;
    // accept runs on its own thread because e2e::run returns only after the client has ended.
    std::thread accepter([&] {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::uint8_t header[4];
        if (fd >= 0 && ::recv(fd, header, 4, MSG_WAITALL) == 4) {
            // The first four bytes are a big-endian length; bytes 00 00 01 02 give 258.
            std::size_t length = (std::size_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
            std::string body(length, '\0');
            // Bodies of 1 MiB or more are not kept, and frame stays empty. A kept frame holds the
            // header and the body together.
            if (length < (1u << 20) && ::recv(fd, body.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length))
                frame = std::string(reinterpret_cast<char*>(header), 4) + body;
        }
        if (fd >= 0) ::close(fd);
    });
    auto recorderEnv = baseEnv();
    for (auto& entry : recorderEnv)
        if (entry.rfind("QEL_PRIVILEGED_SERVICE_DIR=", 0) == 0) entry = "QEL_PRIVILEGED_SERVICE_DIR=" + folder;
    std::vector<std::string> command{kClient};
    command.insert(command.end(), args.begin(), args.end());
    e2e::run(rootUser(), command, recorderEnv);
    // Joined before the listener is closed so the thread never uses a closed descriptor.
    accepter.join();
    ::close(listener);
    EXPECT_FALSE(frame.empty());
    // frames_ numbers the files frame-0, frame-1, ..., so each recording keeps its own file.
    std::string file = folder + "/frame-" + std::to_string(frames_++);
    std::ofstream(file, std::ios::binary) << frame;
    ::chmod(file.c_str(), 0644);
    return file;
}

std::string TrustWorld::log() const { return readFile(logPath); }

bool TrustWorld::logHas(const std::string& text) const {
    return eventually([&] { return log().find(text) != std::string::npos; });
}

std::string TrustWorld::refusalOf(pid_t pid) const {
    // The trailing space keeps pid 12 from matching a line about pid 123.
    std::string needle = "refused connection from process " + std::to_string(pid) + " ";
    std::string line;
    eventually([&] {
        std::string text = log();
        auto at = text.find(needle);
        if (at == std::string::npos) return false;
        // Takes the line up to its newline, or to the end of the log if there is none. If the line
        // never appears, it stays empty.
        line = text.substr(at, text.find('\n', at) - at);
        return true;
    });
    return line;
}

}  // namespace e2e
