// The daemon's trust boundary as an attacker meets it: the real daemon as root on private
// service folders, its real client signed with its own libraries, and unprivileged users who
// inject code into that client or hand the check hostile files.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../Support/ChildProcess.h"

#include "../Security/HostileInput.h"

namespace fs = std::filesystem;

namespace {

using e2e::readFile;

// This suite's deadline for what the daemon brings about.
bool eventually(const std::function<bool()>& condition) { return e2e::eventually(condition, 30); }
// The daemon's start: a sanitized build starting at a load average of 85 on 8 processors took
// longer than 20 s. A daemon that dies ends the wait at once.
constexpr double kStartGuard = 120;

const std::string kIdentifier = "com.jx.qel.Qel";
const std::string kBuild = QEL_BINARY_DIR;
const std::string kDaemon = kBuild + "/Applications/QelDaemon";
const std::string kClient = kBuild + "/Tools/DaemonClient/qel-daemon-client";
const std::string kCodesign = kBuild + "/Tools/CodeSign/qel-codesign";
const std::string kTracer = kBuild + "/Tests/TrustE2E/trace-launcher";
constexpr uid_t kNobody = 65534;


struct Outcome {
    int exitCode = -1;
    std::string output;
    pid_t pid = -1;
};

// Runs `args` as `uid` (root or an unprivileged user, without groups) with `env`, and collects
// its standard output.
Outcome run(uid_t uid, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& workingFolder = "/") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    e2e::SpawnOptions options;
    options.output = out[1];
    if (uid != 0) options.uid = uid;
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

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// A private platform root: service folders, a key pair and requirement made with the signing
// tool, the daemon, the client installed with its own libraries, all signed, and a folder that
// belongs to an unprivileged attacker.
class TrustWorld {
public:
    TrustWorld() {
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
        tool({"requirement", "--identifier", kIdentifier, "--key", root + "/keys/pair/signing.pub", requirementPath});
        installClient();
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
        auto outcome = run(0, args, {"PATH=/usr/bin:/bin"});
        EXPECT_EQ(outcome.exitCode, 0) << args[1];
    }

    // The client and every library of ours it loads, copied beside each other the way the main
    // application ships, and signed in one go as the application is.
    void installClient() {
        client = root + "/app/bin/qel-daemon-client";
        fs::copy_file(kClient, client);
        auto listing = run(0, {kClient}, {"LD_TRACE_LOADED_OBJECTS=1"});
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
};

class TrustEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) return;
        world = new TrustWorld();
        // One that did not start fails each test in SetUp(): a fatal failure here would only
        // mark them skipped.
        world->startDaemon();
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
        ASSERT_TRUE(world && world->alive()) << "the daemon did not start or has stopped\n" << (world ? world->log() : "");
    }
    void TearDown() override {
        if (world) {
            EXPECT_TRUE(world->alive()) << "the daemon must keep serving";
        }
    }
    static inline TrustWorld* world = nullptr;
};

TEST_F(TrustEndToEndTest, TheGenuineClientWithItsSignedLibrariesIsServed) {
    std::string target = world->root + "/removable";
    std::ofstream(target) << "x";
    auto served = run(kNobody, {world->client, "remove", target}, world->clientEnv({}), world->attacker);
    EXPECT_EQ(served.exitCode, 0) << world->log();
    EXPECT_EQ(served.output, R"({"url":"file://)" + target + R"(","error":null})");
    EXPECT_FALSE(fs::exists(target));

    // The libraries are what the check looks at: one of them unsigned, and the client is refused.
    std::string library = world->libraries.back();
    fs::rename(library + ".qelsig", library + ".aside");
    std::string decoy = world->decoy("unsigned-library");
    auto refused = run(kNobody, {world->client, "remove", decoy}, world->clientEnv({}), world->attacker);
    fs::rename(library + ".aside", library + ".qelsig");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(fs::exists(decoy));
    std::string line = world->refusalOf(refused.pid);
    EXPECT_NE(line.find(library + ", mapped in process"), std::string::npos) << line;
    std::printf("%s\n", line.c_str());
}

TEST_F(TrustEndToEndTest, InjectedCodeInTheSignedClientIsRefusedAndNothingItAsksIsDone) {
    std::string preload = world->attackerCopy(hostile::someSystemLibrary(), "preload/libhelper.so");
    std::string shadowed = world->libraries.front();
    for (const auto& library : world->libraries)
        if (library.find("foundation") != std::string::npos) shadowed = library;
    world->attackerCopy(shadowed, "shadow/" + fs::path(shadowed).filename().string());
    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::vector<std::string> env;
        std::string libraryPath;
        std::string reason;
    } cases[] = {
        {"an unsigned library preloaded", {world->client}, {"LD_PRELOAD=" + preload}, "",
         preload + ", mapped in process"},
        {"an unsigned shadow of one of its libraries first on the library path", {world->client}, {},
         world->attacker + "/shadow:" + world->root + "/app/lib",
         world->attacker + "/shadow/" + fs::path(shadowed).filename().string() + ", mapped in process"},
        {"run under a tracer", {kTracer, world->client}, {}, "", "is traced by process "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string decoy = world->decoy(std::to_string(&c - cases));
        auto args = c.command;
        args.insert(args.end(), {"remove", decoy});
        auto refused = run(kNobody, args, world->clientEnv(c.env, c.libraryPath), world->attacker);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.output, "");
        EXPECT_TRUE(fs::exists(decoy)) << "the daemon removed what injected code asked for";
        EXPECT_EQ(readFile(decoy), "keep me");
        // The refused process is the client; under the tracer it is the launcher's child.
        std::string log;
        EXPECT_TRUE(eventually([&] { return (log = world->log()).find(c.reason) != std::string::npos; })) << log;
        if (c.command.front() == world->client) {
            std::string line = world->refusalOf(refused.pid);
            std::printf("%s\n", line.c_str());
            EXPECT_NE(line.find(c.reason), std::string::npos) << line;
            EXPECT_NE(line.find("(uid 65534)"), std::string::npos) << line;
        }
    }
}

TEST_F(TrustEndToEndTest, HostileFilesFromAnUnprivilegedUserNeitherStallNorCrashTheDaemon) {
    const std::string signature = world->client + ".qelsig";
    std::string fifo = world->attackerCopy(world->client, "fifo/qel-daemon-client");
    ASSERT_EQ(::mkfifo((fifo + ".qelsig").c_str(), 0644), 0);
    std::string deep = world->attackerCopy(world->client, "deep/qel-daemon-client");
    writeBytes(deep + ".qelsig", hostile::chainOfArrays(110'000, 1));
    std::string fanOut = world->attackerCopy(world->client, "fan/qel-daemon-client");
    writeBytes(fanOut + ".qelsig", hostile::chainOfArrays(25, 2));
    // A gigabyte (sparse) that still runs, wearing the genuine client's signature.
    std::string huge = world->attackerCopy(world->client, "huge/qel-daemon-client");
    ASSERT_EQ(::truncate(huge.c_str(), 1l << 30), 0);
    fs::copy_file(signature, huge + ".qelsig");
    for (const auto& program : {fifo, deep, fanOut, huge}) {
        ::chown((program + ".qelsig").c_str(), kNobody, kNobody);
    }

    struct Case {
        const char* name;
        std::string program, reason;
        Outcome outcome;
    } cases[] = {
        {"signature file is a FIFO", fifo, "is not a regular file", {}},
        {"signature nested 110,000 deep", deep, "is too large", {}},
        {"signature that fans out to 2^24 values", fanOut, "not a sound property list", {}},
        {"a gigabyte executable", huge, "too large to check (1073741824 bytes", {}},
    };
    std::vector<std::string> decoys;
    std::vector<std::thread> attackers;
    for (auto& c : cases) {
        decoys.push_back(world->decoy(std::string("hostile-") + std::to_string(&c - cases)));
        attackers.emplace_back([&c, decoy = decoys.back()] {
            c.outcome = run(kNobody, {c.program, "remove", decoy}, world->clientEnv({}), world->attacker);
        });
    }
    // The signed client, while those are pending.
    auto served = run(kNobody, {world->client, "check"}, world->clientEnv({}), world->attacker);
    for (auto& t : attackers) t.join();
    EXPECT_EQ(served.output, R"({"available":true})") << world->log();

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.outcome.exitCode, 1);
        std::string line = world->refusalOf(c.outcome.pid);
        std::printf("%s\n", line.c_str());
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
    for (const auto& decoy : decoys) EXPECT_TRUE(fs::exists(decoy)) << decoy;
    EXPECT_TRUE(world->alive());
    // Nothing above may make the daemon expand a list or read a gigabyte into memory.
    auto peak = world->peakMemoryKilobytes();
    std::printf("daemon peak resident memory: %zu kB\n", peak);
    EXPECT_LT(peak, 512u * 1024u);
    EXPECT_EQ(run(kNobody, {world->client, "check"}, world->clientEnv({}), world->attacker).output,
              R"({"available":true})");
}

}  // namespace
