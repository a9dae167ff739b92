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

#include "../Support/WorldSuite.h"

#include "Security/Signature.h"
#include "Security/SigningKey.h"

namespace fs = std::filesystem;
using namespace security;

namespace {

using e2e::kClient;
using e2e::kIdentifier;
using e2e::Outcome;
using e2e::readFile;
using e2e::TrustWorld;

// This suite's deadline for what the daemon brings about.
bool eventually(const std::function<bool()>& condition) { return e2e::eventually(condition, 20); }

// Run unsigned, it is a client the daemon refuses; its signed copy, the "garbler", passes the
// check and sends bytes that do not decode.
const std::string kRawClient = std::string(QEL_BINARY_DIR) + "/Tests/Daemon/raw-socket-client";

// A world whose daemon runs in this process's environment.
e2e::WorldOptions daemonWorld(const std::string& spoilRequirement = "") {
    // The requirement test passes "writable", after which the daemon logs "writable by group or
    // others" and accepts no client.
    e2e::WorldOptions options;
    options.inheritEnvironment = true;
    options.spoilRequirement = spoilRequirement;
    return options;
}

// All tests share one daemon and one log. Tests therefore count log lines before and after their
// own step rather than expecting absolute counts.
class DaemonEndToEndTest : public e2e::WorldSuite<DaemonEndToEndTest> {
public:
    static e2e::WorldOptions worldOptions() { return daemonWorld(); }
    // The legacy socket file is made before the daemon starts so that SignedClientIsServed can see
    // the daemon removed it. The low limit is set only around startDaemon, so the daemon inherits
    // it while this process gets its own back.
    static bool startWorld() {
        std::ofstream(world->support + "/com.jx.qel.socket");  // the legacy socket file, removed at start
        // Started with a low soft open-file limit, which the daemon raises to the hard one.
        rlimit saved{};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit low = saved;
        // The soft limit may not exceed the hard one, so a hard limit of 1048576 gives 256, and a
        // hard limit of 128 gives 128.
        low.rlim_cur = std::min<rlim_t>(256, saved.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &low);
        bool started = world->startDaemon();
        ::setrlimit(RLIMIT_NOFILE, &saved);
        // The copy is made only when the daemon started, and is signed with the world's key.
        if (started) signedClient = world->signedCopy(kClient, "signed-client");
        return started;
    }

protected:
    // Replies are compared verbatim against this, with no percent-encoding; the test paths need
    // none.
    static std::string fileURL(const std::string& path) { return "file://" + path; }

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
        // A folder's URL comes back with a trailing slash and a file's without, so the reply for
        // victim-tree ends "victim-tree/".
        EXPECT_EQ(removed.output, R"({"url":")" + fileURL(path) + (path == tree ? "/" : "") + R"(","error":null})");
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_TRUE(world->logHas(" error:nil"));

    // A missing path still exits 0: the failure is in the reply's error, not in the exit code.
    auto missing = world->run(signedClient, {"remove", world->root + "/not-there"});
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_EQ(missing.output, R"({"url":")" + fileURL(world->root + "/not-there") +
                                  R"(","error":{"domain":"NSCocoaErrorDomain","code":4}})");
}

TEST_F(DaemonEndToEndTest, TwoClientsAtTheSameTimeAreBothServed) {
    Outcome first, second;
    // Each thread writes only its own Outcome, and both are joined before either is read.
    std::thread a([&] { first = world->run(signedClient, {"check"}); });
    std::thread b([&] { second = world->run(signedClient, {"check"}); });
    a.join();
    b.join();
    EXPECT_EQ(first.output, R"({"available":true})");
    EXPECT_EQ(second.output, R"({"available":true})");
}

TEST_F(DaemonEndToEndTest, ClientsThatFailTheSigningCheckAreRefusedWithoutATrace) {
    auto otherKey = SigningKey::generate().value();
    std::string altered = world->signedCopy(kClient, "altered-client");
    std::ofstream(altered, std::ios::app) << "tampered";
    struct Case {
        std::string name, program, why;
    } cases[] = {
        {"unsigned", world->signedCopy(kClient, "unsigned-client", nullptr), "not signed"},
        {"another key", world->signedCopy(kClient, "other-key-client", &otherKey), "another key"},
        {"changed after signing", altered, "changed after signing"},
        {"another identifier", world->signedCopy(kClient, "other-id-client", world->key.get(), "com.jx.qel.Other"),
         "signed for identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `&c - cases` is the case's index, 0 to 3, giving each case its own victim file and,
        // below, its own user id from 62000 to 62003.
        std::string victim = world->root + "/kept-" + std::to_string(&c - cases);
        std::ofstream(victim) << "x";
        // Counted before the run, so the check below shows this refusal set up no connection.
        auto setups = e2e::count(world->log(), "setup connection");
        // Each as its own user: later refusals of one user within a minute are only counted.
        auto refused =
            world->run(c.program, {"remove", victim}, e2e::plainUser(62000 + static_cast<uid_t>(&c - cases)));
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.output, "");
        EXPECT_TRUE(fs::exists(victim));
        EXPECT_TRUE(world->logHas("refused connection from process " + std::to_string(refused.pid)));
        std::string log = world->log();
        // The refusal line for this pid is cut out of the log and must name the case's reason,
        // such as "another key".
        auto line = log.substr(log.find("refused connection from process " + std::to_string(refused.pid)));
        EXPECT_NE(line.substr(0, line.find('\n')).find(c.why), std::string::npos) << line;
        EXPECT_EQ(e2e::count(log, "setup connection"), setups);
    }
}

TEST_F(DaemonEndToEndTest, UninstallStartsOnlyASignedScriptAndRemovesTheBundleAlways) {
    // The script records its argument count, its first argument and the mode of the file it runs
    // from. It writes to ".part" and then renames, so the record appears only when whole. Its
    // "noise" on stdout must not reach the client's reply.
    auto bundle = [&](const std::string& name, const std::string& record) {
        std::string app = world->platform + "/Applications/" + name + ".app";
        fs::create_directories(app + "/Contents/Resources");
        std::string script = app + "/Contents/Resources/uninstallQel.sh";
        std::ofstream(script) << "#!/bin/sh\necho \"$#:$1:$(stat -c %a \"$0\")\" > " << record << ".part\nmv " << record
                              << ".part " << record << "\necho noise\n";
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
    // The script may finish after the reply, so the record is waited for.
    ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
    // The script saw one argument, "Daemon", and ran from a file of mode 555, not the 0755 set on
    // the script here.
    EXPECT_EQ(readFile(record), "1:Daemon:555\n");

    // Unsigned, altered after signing, signed by another key: never started, bundle removed.
    auto otherKey = SigningKey::generate().value();
    // "Unsigned" is never signed, "Altered" is signed and then appended to, and "OtherKey" is
    // signed with a key the daemon does not hold.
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
        auto refusals = e2e::count(world->log(), "uninstall script refused");
        auto reply = world->run(signedClient, {"uninstall", "/Applications/" + kind + ".app"});
        EXPECT_EQ(reply.output, R"({"uninstalled":true})");
        EXPECT_FALSE(fs::exists(refusedApp));
        // Only once the refusal is logged does a missing record show the script was not run,
        // rather than not yet run.
        EXPECT_TRUE(eventually([&] { return e2e::count(world->log(), "uninstall script refused") > refusals; }));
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
    // Reading any of these could leak or stall: a root-only file, a FIFO with no writer (opening
    // it blocks), and /dev/zero, which has no end.
    std::vector<std::string> targets = {secret, fifo, "/dev/zero"};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string& target = targets[i];
        SCOPED_TRACE(target);
        std::string name = "Linked" + std::to_string(i);
        std::string app = world->platform + "/Applications/" + name + ".app";
        fs::create_directories(app + "/Contents/Resources");
        fs::create_symlink(target, app + "/Contents/Resources/uninstallQel.sh");
        auto refusals = e2e::count(world->log(), "uninstall script refused: ");
        auto reply = world->run(signedClient, {"uninstall", "/Applications/" + name + ".app"});
        EXPECT_EQ(reply.output, R"({"uninstalled":true})");
        // symlink_status keeps a dangling link that was left behind counting as present; a plain
        // exists would follow it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(app)));
        EXPECT_TRUE(eventually([&] { return e2e::count(world->log(), "uninstall script refused: ") > refusals; }));
        EXPECT_FALSE(fs::exists(world->root + "/tmp/uninstallQel.sh"));
    }
}

TEST_F(DaemonEndToEndTest, BadInputIsLoggedAndTheDaemonKeepsServing) {
    std::string socket = world->root + "/services/com.jx.qel.DaemonServer";
    // A frame that does not decode, and trailing bytes: from a client that passes the check, so
    // the daemon reads them, and from one that does not, whose bytes it never reads. The daemon
    // may hang up before it has read them all.
    const std::string garbage =
        "0000001067617262616765"
        "2d67617262616765"
        "21"
        "ffffffff"
        "6d6f7265";
    // A signed copy passes the signing check, so the daemon sets up the connection and reads the
    // bytes.
    std::string garbler = world->signedCopy(kRawClient, "garbler");
    auto setups = e2e::count(world->log(), "setup connection");
    auto sent = world->run(garbler, {socket, garbage});
    // Each two hex digits are one byte, so the count is half the string's length; the daemon then
    // hangs up.
    EXPECT_EQ(sent.output, "sent 28\nhung up") << sent.errors;
    EXPECT_EQ(e2e::count(world->log(), "setup connection"), setups + 1);
    EXPECT_TRUE(eventually([&] {
        return world->daemonErrors().find("xpc: refused a message on com.jx.qel.DaemonServer: malformed frame") !=
               std::string::npos;
    })) << world->daemonErrors();
    // Unsigned and run as a plain user, it is refused before its bytes are read. The daemon may
    // hang up before the send completes, so only the line after "sent N" is compared.
    auto refused = world->run(kRawClient, {socket, garbage}, e2e::plainUser(62200));
    EXPECT_EQ(refused.output.substr(refused.output.find('\n') + 1), "hung up") << refused.errors;
    EXPECT_TRUE(world->logHas("refused connection from process " + std::to_string(refused.pid) + " (uid 62200)"));

    // A URL that is not a file URL is answered with an error in the reply and exit 0, not a failed
    // command.
    auto notFile = world->run(signedClient, {"remove-url", "https://example.com/x"});
    EXPECT_EQ(notFile.exitCode, 0);
    EXPECT_EQ(notFile.output, R"({"url":"https://example.com/x","error":{"domain":"NSCocoaErrorDomain","code":518}})");

    std::string victim = world->root + "/text-victim";
    std::ofstream(victim) << "x";
    // Exit 1 with the file kept: the daemon removes nothing for this command.
    auto wrongClass = world->run(signedClient, {"remove-text", victim});
    EXPECT_EQ(wrongClass.exitCode, 1);
    EXPECT_TRUE(fs::exists(victim));

    // After all of the above, the same daemon still answers.
    EXPECT_EQ(world->run(signedClient, {"check"}).output, R"({"available":true})");
}

TEST_F(DaemonEndToEndTest, TheSoftOpenFileLimitIsRaisedToTheHardOne) {
    // The daemon's "Max open files" line holds the soft limit, then the hard one, then the unit.
    std::ifstream limits("/proc/" + std::to_string(world->daemon) + "/limits");
    std::string line;
    // Stops at the first line starting with the label; if none is found, soft stays empty and the
    // check below fails.
    while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
    }
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_FALSE(soft.empty());
    EXPECT_EQ(soft, hard) << line;
}

TEST_F(DaemonEndToEndTest, RemovalPathsThatAreNotPlainAbsolutePathsAreRefusedThroughTheLink) {
    std::string tree = world->root + "/paths";
    // The daemon shares this working folder, so a relative URL would resolve here.
    std::string cwd = fs::current_path();  // the daemon's working folder is ours
    std::string relative = "qel-daemon-relative-decoy-" + std::to_string(::getpid());
    fs::create_directories(tree + "/x/sub");
    fs::create_directories(world->root + "/home/x");
    // Each decoy sits where one of the URLs below would land if read loosely: before or after an
    // encoded NUL, through "~", relative to the working folder, or through an encoded "..".
    std::vector<std::string> decoys = {tree + "/x/keep", tree + "/x/sub/inner", world->root + "/home/x/mine",
                                       cwd + "/" + relative};
    for (auto& d : decoys) std::ofstream(d) << "decoy";
    // Every one of these URLs must get this error, ending the reply.
    std::string refused = R"(,"error":{"domain":"NSCocoaErrorDomain","code":514}})";
    for (const std::string& text : std::vector<std::string>{
             "file://" + tree + "/x/keep%00.bak", "file://" + tree + "/x%00/keep", "file:~/x", "file:" + relative,
             "file://" + tree + "/x/sub/%2E%2E", "file://" + tree + "/x/sub/.", "file:///", "file:"}) {
        SCOPED_TRACE(text);
        auto reply = world->run(signedClient, {"remove-url", text});
        EXPECT_EQ(reply.exitCode, 0);
        // The size check keeps compare in range and requires some text before the error.
        EXPECT_TRUE(reply.output.size() > refused.size() &&
                    reply.output.compare(reply.output.size() - refused.size(), refused.size(), refused) == 0)
            << reply.output;
    }
    for (auto& d : decoys) EXPECT_TRUE(fs::exists(d)) << d << " was lost";
    // This decoy lies outside the world root, so it is removed here.
    fs::remove(cwd + "/" + relative);
}

TEST_F(DaemonEndToEndTest, TheClientToolSaysHowToUseItAndWhenItGotNoReply) {
    auto help = world->run(kClient, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.output.rfind("usage: qel-daemon-client check\n", 0), 0u) << help.output;
    // An empty command, a missing argument, an extra argument and an unknown command each exit 2,
    // with usage on stderr and nothing on stdout.
    for (auto args : std::vector<std::vector<std::string>>{{}, {"remove"}, {"check", "extra"}, {"frobnicate", "x"}}) {
        auto wrong = world->run(kClient, args);
        EXPECT_EQ(wrong.exitCode, 2);
        EXPECT_EQ(wrong.output, "");
        EXPECT_EQ(wrong.errors.rfind("usage: qel-daemon-client check\n", 0), 0u) << wrong.errors;
    }
    // An unsigned copy run as a plain user is refused. The tool says so on stderr and exits 1.
    auto refused = world->run(world->signedCopy(kClient, "refused-tool", nullptr), {"check"}, e2e::plainUser(62100));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, "");
    EXPECT_NE(refused.errors.find("no reply from com.jx.qel.DaemonServer: the daemon refused this client"),
              std::string::npos)
        << refused.errors;
}

TEST_F(DaemonEndToEndTest, AFloodOfRefusedConnectionsLeavesTheLogAlmostAsItWas) {
    // This test program is not signed by the world's key: each raw connection is refused.
    auto refusedConnection = [&] { return e2e::refusedConnection(world->socketPath()); };
    // The first refusal is logged in full with this process's pid, so the size measured next
    // leaves it out.
    ASSERT_TRUE(refusedConnection());
    ASSERT_TRUE(world->logHas("refused connection from process " + std::to_string(::getpid())));
    auto before = fs::file_size(world->logPath);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(refusedConnection());
    EXPECT_EQ(world->run(signedClient, {"check"}).output, R"({"available":true})");
    auto after = fs::file_size(world->logPath);
    // 200 refusals in full would be some 30 kB; with the first few of the interval in full and
    // the rest counted, a few lines at most (the check's own lines included).
    EXPECT_LT(after - before, 4000u) << world->log().substr(before);
    // The log still holds the daemon's start line after the flood.
    EXPECT_TRUE(world->logHas("\"started QelDaemon version:"));
}

TEST(DaemonRequirementTest, WithoutAUsableRequirementNoClientIsAccepted) {
    // This world is separate from the suite's, started on its own and only as root.
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
    TrustWorld unsafe(daemonWorld("writable"));
    ASSERT_TRUE(unsafe.startDaemon());
    std::string client = unsafe.signedCopy(kClient, "signed-client");
    auto refused = unsafe.run(client, {"check"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(unsafe.logHas("writable by group or others"));
    EXPECT_TRUE(unsafe.logHas("refused connection from process " + std::to_string(refused.pid)));
    // The daemon refuses every client but keeps running.
    EXPECT_TRUE(unsafe.alive());
}

// What the suites above lean on: a program a test starts dies with the test process, and a
// write to a program that has gone is an answer, not a SIGPIPE.
TEST(TestProcessTest, AProgramStartedByATestDiesWithTheTestProcess) {
    int report[2];
    // O_CLOEXEC keeps the pipe ends out of the programs started through exec.
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // A stand-in for a test process: it starts a long sleep, says which, and dies.
    pid_t test = ::fork();
    if (test == 0) {
        // The forked child stands in for a test process. _exit skips the at-exit and test teardown
        // copied from the parent.
        pid_t sleeper = e2e::spawnTied({"/bin/sleep", "600"}, {});
        (void)!::write(report[1], &sleeper, sizeof sleeper);
        ::_exit(sleeper > 0 ? 0 : 1);
    }
    ::close(report[1]);
    pid_t sleeper = -1;
    // The parent's write end is closed, so if the child dies without writing, read returns 0
    // instead of waiting forever.
    ASSERT_EQ(::read(report[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
    ::close(report[0]);
    ASSERT_GT(sleeper, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    // The sleeper was the dead process's child; as an orphan it belongs to init (or a
    // subreaper) now, so it is watched through a pidfd, which says when it has ended.
    int watch = static_cast<int>(::syscall(SYS_pidfd_open, sleeper, 0));
    // ESRCH means the sleeper had already ended by the time of the call, which passes.
    if (watch < 0) {
        EXPECT_EQ(errno, ESRCH) << "the sleeper is still there and cannot be watched";
        return;
    }
    pollfd ended{watch, POLLIN, 0};
    // A pidfd becomes readable when the process ends; the test waits up to 60 s.
    const bool gone = ::poll(&ended, 1, 60000) == 1;
    // A sleeper that outlived its starter is killed here, so it does not outlive this test too.
    if (!gone) ::kill(sleeper, SIGKILL);
    ::close(watch);
    EXPECT_TRUE(gone) << "the program outlived the test process that started it";
}

TEST(TestProcessTest, WritingToAProgramThatHasGoneIsNoSignal) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    const char text[] = "after the reader went";
    // Nothing is written, and the call returns 0 instead of a signal; the same holds for a socket
    // whose peer has closed.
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
    // A SIGPIPE that had been blocked rather than avoided would show as pending here.
    EXPECT_FALSE(::sigismember(&pending, SIGPIPE));
}

}  // namespace
