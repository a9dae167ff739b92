// The daemon and its client as real processes, as root, on a private platform root and
// private service folders.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../Support/ChildProcess.h"

#include "Security/Requirement.h"
#include "Security/Signature.h"
#include "Security/SigningKey.h"

namespace fs = std::filesystem;
using namespace security;

namespace {

using e2e::readFile;

// This suite's deadline for what the daemon brings about.
bool eventually(const std::function<bool()>& condition) { return e2e::eventually(condition, 20); }
// The daemon's start: a sanitized build starting at a load average of 85 on 8 processors took
// longer than the 20 s above. A daemon that dies ends the wait at once.
constexpr double kStartGuard = 120;

const std::string kIdentifier = "com.jx.qel.Qel";
const std::string kDaemon = std::string(QEL_BINARY_DIR) + "/Applications/QelDaemon";
const std::string kClient = std::string(QEL_BINARY_DIR) + "/Tools/DaemonClient/qel-daemon-client";
const std::string kRawClient = std::string(QEL_BINARY_DIR) + "/Tests/Daemon/raw-socket-client";


// The libraries of this build that `program` loads; system libraries need no signature.
std::vector<std::string> buildLibrariesOf(const std::string& program) {
    std::vector<std::string> found;
    FILE* listing = ::popen(("LD_TRACE_LOADED_OBJECTS=1 '" + program + "'").c_str(), "r");
    if (!listing) return found;
    char line[4096];
    while (::fgets(line, sizeof line, listing)) {
        std::string text = line;
        auto arrow = text.find("=> ");
        if (arrow == std::string::npos) continue;
        std::string path = text.substr(arrow + 3, text.find(" (", arrow) - arrow - 3);
        if (path.rfind(QEL_BINARY_DIR, 0) == 0) found.push_back(path);
    }
    ::pclose(listing);
    return found;
}

struct Outcome {
    int exitCode = -1;
    std::string output, errors;
};

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// A private platform root with its own service folders, keys, requirement and daemon.
class DaemonWorld {
public:
    explicit DaemonWorld(mode_t requirementMode = 0644) {
        char pattern[] = "/tmp/qel-daemon-XXXXXX";
        root = ::mkdtemp(pattern);
        ::chmod(root.c_str(), 0755);
        platform = root + "/platform";
        support = platform + "/Library/Application Support/com.jx.qel";
        fs::create_directories(support + "/log");
        std::ofstream(support + "/log/QelDaemon.log");  // logging is on when the file exists
        std::ofstream(support + "/com.jx.qel.socket");  // the legacy socket file, removed at start
        fs::create_directories(platform + "/Library/Preferences");
        for (auto dir : {"/services", "/user-services", "/tmp", "/home", "/bin"}) fs::create_directories(root + dir);
        ::chmod((root + "/tmp").c_str(), 01777);
        key = std::make_unique<SigningKey>(SigningKey::generate().value());
        requirementPath = platform + "/Library/Preferences/com.jx.qel.QelDaemon.plist";
        Requirement{kIdentifier, key->publicKey()}.writeToFile(requirementPath);
        ::chmod(requirementPath.c_str(), requirementMode);
        env = {{"QEL_PLATFORM_ROOT", platform},
               {"QEL_PRIVILEGED_SERVICE_DIR", root + "/services"},
               {"QEL_SERVICE_DIR", root + "/user-services"},
               {"HOME", root + "/home"},
               {"TMPDIR", root + "/tmp"},
               {"XDG_RUNTIME_DIR", root + "/home"}};
    }
    ~DaemonWorld() {
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
        fs::remove_all(root);
    }

    // The daemon's standard error, where the link's own lines go, is kept in the world.
    bool startDaemon() {
        int errors = ::open((root + "/daemon.stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        EXPECT_GE(errors, 0);
        int err[2] = {-1, errors};
        daemon = spawn({kDaemon}, nullptr, std::nullopt, errors >= 0 ? err : nullptr);
        if (errors >= 0) ::close(errors);
        std::string socket = root + "/services/com.jx.qel.DaemonServer";
        return e2e::eventually([&] { return fs::exists(socket) || !alive(); }, kStartGuard) && alive();
    }
    bool alive() const { return daemon > 0 && ::waitpid(daemon, nullptr, WNOHANG) == 0; }

    // A copy of the client program, signed as `identifier` by `signer` (none: unsigned).
    std::string client(const std::string& name, const SigningKey* signer, const std::string& identifier = kIdentifier) {
        std::string path = root + "/bin/" + name;
        fs::copy_file(kClient, path, fs::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
        if (signer) {
            EXPECT_EQ(signFile(path, identifier, *signer), nullptr);
            // Its own libraries ship beside it, signed like it, as the main application's do.
            std::string libraries = root + "/lib/" + name;
            fs::create_directories(libraries);
            for (const auto& library : buildLibrariesOf(kClient)) {
                std::string copy = libraries + "/" + fs::path(library).filename().string();
                fs::copy_file(library, copy, fs::copy_options::overwrite_existing);
                EXPECT_EQ(signFile(copy, identifier, *signer), nullptr);
            }
        }
        return path;
    }

    // A copy of `program`, which loads no library of this build, signed by the world's key.
    std::string signedCopy(const std::string& program, const std::string& name) {
        std::string path = root + "/bin/" + name;
        fs::copy_file(program, path, fs::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
        EXPECT_EQ(signFile(path, kIdentifier, *key), nullptr);
        return path;
    }

    // Runs as root, or as `uid` (and its group) when one is given.
    Outcome run(const std::string& program, std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt) {
        args.insert(args.begin(), program);
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return {};
        if (::pipe2(err, O_CLOEXEC) != 0) return {};
        pid_t pid = spawn(args, out, uid, err);
        ::close(out[1]);
        ::close(err[1]);
        if (pid < 0) {
            ::close(out[0]);
            ::close(err[0]);
            return {};
        }
        Outcome outcome;
        std::thread errors([&] { outcome.errors = drain(err[0]); });
        outcome.output = drain(out[0]);
        errors.join();
        int status = 0;
        ::waitpid(pid, &status, 0);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (!outcome.output.empty() && outcome.output.back() == '\n') outcome.output.pop_back();
        lastPid = pid;
        return outcome;
    }

    std::string log() const { return readFile(support + "/log/QelDaemon.log"); }
    bool logHas(const std::string& text) const {
        return eventually([&] { return log().find(text) != std::string::npos; });
    }
    std::string standardError() const { return readFile(root + "/daemon.stderr"); }
    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    std::string root, platform, support, requirementPath;
    std::unique_ptr<SigningKey> key;
    std::map<std::string, std::string> env;
    pid_t daemon = -1;
    pid_t lastPid = -1;

private:
    pid_t spawn(const std::vector<std::string>& args, int* out, std::optional<uid_t> uid = std::nullopt, int* err = nullptr) {
        std::vector<std::string> environment;
        for (auto& [k, v] : env) environment.push_back(k + "=" + v);
        std::string libraries = root + "/lib/" + fs::path(args.front()).filename().string();
        if (args.front().rfind(root + "/bin/", 0) == 0 && fs::is_directory(libraries))
            environment.push_back("LD_LIBRARY_PATH=" + libraries);
        e2e::SpawnOptions options;
        options.output = out ? out[1] : -1;
        options.errors = err ? err[1] : -1;
        options.uid = uid;
        pid_t pid = e2e::spawnTied(args, e2e::environmentWith(environment), options);
        EXPECT_GT(pid, 0) << args.front();
        return pid;
    }
};

class DaemonEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) return;
        world = new DaemonWorld();
        // Started with a low soft open-file limit, which the daemon raises to the hard one.
        rlimit saved {};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit low = saved;
        low.rlim_cur = std::min<rlim_t>(256, saved.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &low);
        bool started = world->startDaemon();
        ::setrlimit(RLIMIT_NOFILE, &saved);
        // A daemon that did not start fails each test in SetUp(): a fatal failure here would
        // only mark them skipped.
        if (started) signedClient = world->client("signed-client", world->key.get());
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
        ASSERT_TRUE(world && world->alive()) << "the daemon did not start or has stopped\n"
                                             << (world ? world->log() + world->standardError() : "");
    }
    void TearDown() override {
        if (world) {
            EXPECT_TRUE(world->alive()) << "the daemon must keep serving";
        }
    }
    static std::string fileURL(const std::string& path) { return "file://" + path; }

    static inline DaemonWorld* world = nullptr;
    static inline std::string signedClient;
};

TEST_F(DaemonEndToEndTest, SignedClientIsServed) {
    EXPECT_FALSE(fs::exists(world->support + "/com.jx.qel.socket"));
    EXPECT_TRUE(world->logHas("\"started QelDaemon version:"));
    auto check = world->run(signedClient, {"check"});
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.output, R"({"available":true})");

    std::string file = world->root + "/victim-file", tree = world->root + "/victim-tree";
    std::ofstream(file) << "x";
    fs::create_directories(tree + "/a/b");
    std::ofstream(tree + "/a/b/c") << "x";
    for (const auto& path : {file, tree}) {
        auto removed = world->run(signedClient, {"remove", path});
        EXPECT_EQ(removed.exitCode, 0);
        EXPECT_EQ(removed.output, R"({"url":")" + fileURL(path) + (path == tree ? "/" : "") + R"(","error":null})");
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_TRUE(world->logHas(" error:nil"));

    auto missing = world->run(signedClient, {"remove", world->root + "/not-there"});
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_EQ(missing.output, R"({"url":")" + fileURL(world->root + "/not-there") +
                                  R"(","error":{"domain":"NSCocoaErrorDomain","code":4}})");
}

TEST_F(DaemonEndToEndTest, TwoClientsAtTheSameTimeAreBothServed) {
    Outcome first, second;
    std::thread a([&] { first = world->run(signedClient, {"check"}); });
    std::thread b([&] { second = world->run(signedClient, {"check"}); });
    a.join();
    b.join();
    EXPECT_EQ(first.output, R"({"available":true})");
    EXPECT_EQ(second.output, R"({"available":true})");
}

TEST_F(DaemonEndToEndTest, ClientsThatFailTheSigningCheckAreRefusedWithoutATrace) {
    auto otherKey = SigningKey::generate().value();
    std::string altered = world->client("altered-client", world->key.get());
    std::ofstream(altered, std::ios::app) << "tampered";
    struct Case {
        std::string name, program, why;
    } cases[] = {
        {"unsigned", world->client("unsigned-client", nullptr), "not signed"},
        {"another key", world->client("other-key-client", &otherKey), "another key"},
        {"changed after signing", altered, "changed after signing"},
        {"another identifier", world->client("other-id-client", world->key.get(), "com.jx.qel.Other"),
         "signed for identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string victim = world->root + "/kept-" + std::to_string(&c - cases);
        std::ofstream(victim) << "x";
        auto setups = DaemonWorld::count(world->log(), "setup connection");
        // Each as its own user: later refusals of one user within a minute are only counted.
        auto refused = world->run(c.program, {"remove", victim}, 62000 + static_cast<uid_t>(&c - cases));
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.output, "");
        EXPECT_TRUE(fs::exists(victim));
        EXPECT_TRUE(world->logHas("refused connection from process " + std::to_string(world->lastPid)));
        std::string log = world->log();
        auto line = log.substr(log.find("refused connection from process " + std::to_string(world->lastPid)));
        EXPECT_NE(line.substr(0, line.find('\n')).find(c.why), std::string::npos) << line;
        EXPECT_EQ(DaemonWorld::count(log, "setup connection"), setups);
    }
}

TEST_F(DaemonEndToEndTest, UninstallStartsOnlyASignedScriptAndRemovesTheBundleAlways) {
    auto bundle = [&](const std::string& name, const std::string& record) {
        std::string app = world->platform + "/Applications/" + name + ".app";
        fs::create_directories(app + "/Contents/Resources");
        std::string script = app + "/Contents/Resources/uninstallQel.sh";
        std::ofstream(script) << "#!/bin/sh\necho \"$#:$1:$(stat -c %a \"$0\")\" > " << record << ".part\nmv "
                              << record << ".part " << record << "\necho noise\n";
        ::chmod(script.c_str(), 0755);
        return std::pair{app, script};
    };
    std::string record = world->root + "/record-signed";
    auto [app, script] = bundle("Signed", record);
    ASSERT_EQ(signFile(script, kIdentifier, *world->key), nullptr);
    auto done = world->run(signedClient, {"uninstall", "/Applications/Signed.app"});
    EXPECT_EQ(done.exitCode, 0);
    EXPECT_EQ(done.output, R"({"uninstalled":true})");
    EXPECT_FALSE(fs::exists(app));
    ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
    EXPECT_EQ(readFile(record), "1:Daemon:555\n");

    // Unsigned, altered after signing, signed by another key: never started, bundle removed.
    auto otherKey = SigningKey::generate().value();
    for (std::string kind : {"Unsigned", "Altered", "OtherKey"}) {
        SCOPED_TRACE(kind);
        std::string refusedRecord = world->root + "/record-" + kind;
        auto [refusedApp, refusedScript] = bundle(kind, refusedRecord);
        if (kind == "Altered") {
            ASSERT_EQ(signFile(refusedScript, kIdentifier, *world->key), nullptr);
            std::ofstream(refusedScript, std::ios::app) << "echo evil\n";
        }
        if (kind == "OtherKey") {
            ASSERT_EQ(signFile(refusedScript, kIdentifier, otherKey), nullptr);
        }
        auto refusals = DaemonWorld::count(world->log(), "uninstall script refused");
        auto reply = world->run(signedClient, {"uninstall", "/Applications/" + kind + ".app"});
        EXPECT_EQ(reply.output, R"({"uninstalled":true})");
        EXPECT_FALSE(fs::exists(refusedApp));
        EXPECT_TRUE(eventually([&] { return DaemonWorld::count(world->log(), "uninstall script refused") > refusals; }));
        EXPECT_FALSE(fs::exists(refusedRecord));
    }

    // No bundle at all: still a YES.
    EXPECT_EQ(world->run(signedClient, {"uninstall", "/Applications/Missing.app"}).output, R"({"uninstalled":true})");
}

TEST_F(DaemonEndToEndTest, UninstallScriptsThatAreLinksAreRefusedUnreadAndTheReplyIsGiven) {
    std::string secret = world->root + "/root-only", fifo = world->root + "/fifo";
    std::ofstream(secret) << "secret";
    ::chmod(secret.c_str(), 0600);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    std::vector<std::string> targets = {secret, fifo, "/dev/zero"};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string& target = targets[i];
        SCOPED_TRACE(target);
        std::string name = "Linked" + std::to_string(i);
        std::string app = world->platform + "/Applications/" + name + ".app";
        fs::create_directories(app + "/Contents/Resources");
        fs::create_symlink(target, app + "/Contents/Resources/uninstallQel.sh");
        auto refusals = DaemonWorld::count(world->log(), "uninstall script refused: ");
        auto reply = world->run(signedClient, {"uninstall", "/Applications/" + name + ".app"});
        EXPECT_EQ(reply.output, R"({"uninstalled":true})");
        EXPECT_FALSE(fs::exists(fs::symlink_status(app)));
        EXPECT_TRUE(eventually([&] { return DaemonWorld::count(world->log(), "uninstall script refused: ") > refusals; }));
        EXPECT_FALSE(fs::exists(world->root + "/tmp/uninstallQel.sh"));
    }
}

TEST_F(DaemonEndToEndTest, BadInputIsLoggedAndTheDaemonKeepsServing) {
    std::string socket = world->root + "/services/com.jx.qel.DaemonServer";
    // A frame that does not decode, and trailing bytes: from a client that passes the check, so
    // the daemon reads them, and from one that does not, whose bytes it never reads. The daemon
    // may hang up before it has read them all.
    const std::string garbage = "0000001067617262616765" "2d67617262616765" "21" "ffffffff" "6d6f7265";
    std::string garbler = world->signedCopy(kRawClient, "garbler");
    auto setups = DaemonWorld::count(world->log(), "setup connection");
    auto sent = world->run(garbler, {socket, garbage});
    EXPECT_EQ(sent.output, "sent 28\nhung up") << sent.errors;
    EXPECT_EQ(DaemonWorld::count(world->log(), "setup connection"), setups + 1);
    EXPECT_TRUE(eventually([&] {
        return world->standardError().find("xpc: refused a message on com.jx.qel.DaemonServer: malformed frame") != std::string::npos;
    })) << world->standardError();
    auto refused = world->run(kRawClient, {socket, garbage}, 62200);
    EXPECT_EQ(refused.output.substr(refused.output.find('\n') + 1), "hung up") << refused.errors;
    EXPECT_TRUE(world->logHas("refused connection from process " + std::to_string(world->lastPid) + " (uid 62200)"));

    auto notFile = world->run(signedClient, {"remove-url", "https://example.com/x"});
    EXPECT_EQ(notFile.exitCode, 0);
    EXPECT_EQ(notFile.output, R"({"url":"https://example.com/x","error":{"domain":"NSCocoaErrorDomain","code":518}})");

    std::string victim = world->root + "/text-victim";
    std::ofstream(victim) << "x";
    auto wrongClass = world->run(signedClient, {"remove-text", victim});
    EXPECT_EQ(wrongClass.exitCode, 1);
    EXPECT_TRUE(fs::exists(victim));

    EXPECT_EQ(world->run(signedClient, {"check"}).output, R"({"available":true})");
}

TEST_F(DaemonEndToEndTest, TheSoftOpenFileLimitIsRaisedToTheHardOne) {
    std::ifstream limits("/proc/" + std::to_string(world->daemon) + "/limits");
    std::string line;
    while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {}
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_FALSE(soft.empty());
    EXPECT_EQ(soft, hard) << line;
}

TEST_F(DaemonEndToEndTest, RemovalPathsThatAreNotPlainAbsolutePathsAreRefusedThroughTheLink) {
    std::string tree = world->root + "/paths";
    std::string cwd = fs::current_path();  // the daemon's working folder is ours
    std::string relative = "qel-daemon-relative-decoy-" + std::to_string(::getpid());
    fs::create_directories(tree + "/x/sub");
    fs::create_directories(world->root + "/home/x");
    std::vector<std::string> decoys = {tree + "/x/keep", tree + "/x/sub/inner", world->root + "/home/x/mine", cwd + "/" + relative};
    for (auto& d : decoys) std::ofstream(d) << "decoy";
    std::string refused = R"(,"error":{"domain":"NSCocoaErrorDomain","code":514}})";
    for (const std::string& text : std::vector<std::string>{
             "file://" + tree + "/x/keep%00.bak", "file://" + tree + "/x%00/keep", "file:~/x", "file:" + relative,
             "file://" + tree + "/x/sub/%2E%2E", "file://" + tree + "/x/sub/.", "file:///", "file:"}) {
        SCOPED_TRACE(text);
        auto reply = world->run(signedClient, {"remove-url", text});
        EXPECT_EQ(reply.exitCode, 0);
        EXPECT_TRUE(reply.output.size() > refused.size() &&
                    reply.output.compare(reply.output.size() - refused.size(), refused.size(), refused) == 0)
            << reply.output;
    }
    for (auto& d : decoys) EXPECT_TRUE(fs::exists(d)) << d << " was lost";
    fs::remove(cwd + "/" + relative);
}

TEST_F(DaemonEndToEndTest, TheClientToolSaysHowToUseItAndWhenItGotNoReply) {
    auto help = world->run(kClient, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.output.rfind("usage: qel-daemon-client check\n", 0), 0u) << help.output;
    for (auto args : std::vector<std::vector<std::string>>{{}, {"remove"}, {"check", "extra"}, {"frobnicate", "x"}}) {
        auto wrong = world->run(kClient, args);
        EXPECT_EQ(wrong.exitCode, 2);
        EXPECT_EQ(wrong.output, "");
        EXPECT_EQ(wrong.errors.rfind("usage: qel-daemon-client check\n", 0), 0u) << wrong.errors;
    }
    auto refused = world->run(world->client("refused-tool", nullptr), {"check"}, 62100);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, "");
    EXPECT_NE(refused.errors.find("no reply from com.jx.qel.DaemonServer: the daemon refused this client"), std::string::npos)
        << refused.errors;
}

TEST_F(DaemonEndToEndTest, AFloodOfRefusedConnectionsLeavesTheLogAlmostAsItWas) {
    // This test program is not signed by the world's key: each raw connection is refused.
    std::string socket = world->root + "/services/com.jx.qel.DaemonServer";
    auto refusedConnection = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
        bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        pollfd p{fd, POLLIN, 0};
        if (connected) ::poll(&p, 1, 20000);  // the daemon hangs up
        ::close(fd);
        return connected;
    };
    ASSERT_TRUE(refusedConnection());
    ASSERT_TRUE(world->logHas("refused connection from process " + std::to_string(::getpid())));
    auto before = fs::file_size(world->support + "/log/QelDaemon.log");
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(refusedConnection());
    EXPECT_EQ(world->run(signedClient, {"check"}).output, R"({"available":true})");
    auto after = fs::file_size(world->support + "/log/QelDaemon.log");
    // 200 refusals in full would be some 30 kB; with the first few of the interval in full and
    // the rest counted, a few lines at most (the check's own lines included).
    EXPECT_LT(after - before, 4000u) << world->log().substr(before);
    EXPECT_TRUE(world->logHas("\"started QelDaemon version:"));
}

TEST(DaemonRequirementTest, WithoutAUsableRequirementNoClientIsAccepted) {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
    DaemonWorld unsafe(0666);
    ASSERT_TRUE(unsafe.startDaemon());
    std::string client = unsafe.client("signed-client", unsafe.key.get());
    auto refused = unsafe.run(client, {"check"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(unsafe.logHas("writable by group or others"));
    EXPECT_TRUE(unsafe.logHas("refused connection from process " + std::to_string(unsafe.lastPid)));
    EXPECT_TRUE(unsafe.alive());
}

// What the suites above lean on: a program a test starts dies with the test process, and a
// write to a program that has gone is an answer, not a SIGPIPE.
TEST(TestProcessTest, AProgramStartedByATestDiesWithTheTestProcess) {
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // A stand-in for a test process: it starts a long sleep, says which, and dies.
    pid_t test = ::fork();
    if (test == 0) {
        pid_t sleeper = e2e::spawnTied({"/bin/sleep", "600"}, {});
        (void)!::write(report[1], &sleeper, sizeof sleeper);
        ::_exit(sleeper > 0 ? 0 : 1);
    }
    ::close(report[1]);
    pid_t sleeper = -1;
    ASSERT_EQ(::read(report[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
    ::close(report[0]);
    ASSERT_GT(sleeper, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    // The sleeper was the dead process's child; as an orphan it belongs to init (or a
    // subreaper) now, so it is watched through a pidfd, which says when it has ended.
    int watch = static_cast<int>(::syscall(SYS_pidfd_open, sleeper, 0));
    if (watch < 0) {
        EXPECT_EQ(errno, ESRCH) << "the sleeper is still there and cannot be watched";
        return;
    }
    pollfd ended{watch, POLLIN, 0};
    const bool gone = ::poll(&ended, 1, 60000) == 1;
    if (!gone) ::kill(sleeper, SIGKILL);
    ::close(watch);
    EXPECT_TRUE(gone) << "the program outlived the test process that started it";
}

TEST(TestProcessTest, WritingToAProgramThatHasGoneIsNoSignal) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    const char text[] = "after the reader went";
    EXPECT_EQ(e2e::writeWithoutSigpipe(fds[1], text, sizeof text), 0u);
    ::close(fds[1]);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ::close(pair[1]);
    EXPECT_EQ(e2e::writeWithoutSigpipe(pair[0], text, sizeof text), 0u);
    ::close(pair[0]);
    // Nothing is left pending for later either.
    sigset_t pending;
    ::sigpending(&pending);
    EXPECT_FALSE(::sigismember(&pending, SIGPIPE));
}

}  // namespace
