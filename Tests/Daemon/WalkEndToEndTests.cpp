// The real daemon, as root, against another user (uid 65534, through setpriv) who lays links on
// the way to what root is asked to remove, swaps folders while it walks, and sets traps at the
// daemon's log file.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../Support/WorldSuite.h"

#include "Security/Signature.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kOther = "65534";
const std::string kAsOther = std::string("setpriv --reuid=") + kOther + " --regid=" + kOther + " --clear-groups -- ";
const std::string kAvailable = R"({"available":true})";

std::string replyTo(const std::string& path, const std::string& error) {
    return R"({"url":"file://)" + path + R"(","error":)" + error + "}";
}
const std::string kRefusedLink = R"({"domain":"NSCocoaErrorDomain","code":512})";

// A world whose daemon runs in this process's environment.
e2e::WorldOptions daemonWorld() {
    e2e::WorldOptions options;
    options.inheritEnvironment = true;
    return options;
}

class WalkEndToEndTest : public e2e::WorldSuite<WalkEndToEndTest> {
public:
    static e2e::WorldOptions worldOptions() { return daemonWorld(); }

protected:
    void SetUp() override {
        WorldSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Root's decoys, and the other user's places: a folder of their own, a sticky one.
        base = world->root + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        secret = base + "/secret";
        fs::create_directories(secret + "/tree/deeper");
        ::chmod(secret.c_str(), 0700);
        decoys = {secret + "/victim", secret + "/tree/a", secret + "/tree/deeper/b"};
        for (auto& d : decoys) std::ofstream(d) << "root only";
        home = base + "/home";
        fs::create_directories(home);
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
        sticky = base + "/sticky";
        fs::create_directories(sticky);
        ::chmod(sticky.c_str(), 01777);
    }
    // Runs a command as the other user; true when it succeeded.
    static bool asOther(const std::string& command) { return e2e::runShell(kAsOther + command).status == 0; }
    int lost() const {
        int n = 0;
        for (auto& d : decoys) n += !fs::exists(d);
        return n;
    }

    std::string base, secret, home, sticky;
    std::vector<std::string> decoys;
};

TEST_F(WalkEndToEndTest, AnotherUsersLinksOnTheWayLeaveEveryDecoyInPlace) {
    struct Case {
        const char* name;
        std::string link, target, path;
    } cases[] = {
        {"parent", home + "/parent", secret, home + "/parent/victim"},
        {"ancestor", home + "/ancestor", base, home + "/ancestor/secret/tree/a"},
        {"a name in a sticky folder", sticky + "/name", secret, sticky + "/name/victim"},
        {"a whole tree through a linked parent", sticky + "/whole", secret, sticky + "/whole/tree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(asOther("ln -s '" + c.target + "' '" + c.link + "'"));
        auto reply = world->ask({"remove", c.path});
        EXPECT_EQ(reply.exitCode, 0) << reply.errors;
        // The client names a folder with a slash at the end (it finds one through the link).
        std::string url = c.path + (fs::is_directory(c.path) ? "/" : "");
        EXPECT_EQ(reply.output, replyTo(url, kRefusedLink));
        EXPECT_EQ(lost(), 0);
        // Root's own log names the link that refused, in the line before the removal's own; the
        // reply above does not.
        ASSERT_TRUE(world->logHas("remove item at:file://" + url + " error:"));
        bool named = false;
        std::istringstream lines(world->log());
        for (std::string line; std::getline(lines, line);)
            named |=
                line.find("refused to remove file://" + url + ": ") != std::string::npos &&
                line.find(c.link + "\\\" on the way is a link that not only root could have made") != std::string::npos;
        EXPECT_TRUE(named) << world->log();
    }
    EXPECT_TRUE(world->logHas("remove item at:file://" + sticky +
                              "/whole/tree/ error:Error Domain=NSCocoaErrorDomain Code=512 "));
    // The other user's own file, named through their own folder, still goes.
    ASSERT_TRUE(asOther("touch '" + home + "/mine'"));
    EXPECT_EQ(world->ask({"remove", home + "/mine"}).output, replyTo(home + "/mine", "null"));
    EXPECT_FALSE(fs::exists(home + "/mine"));
}

TEST_F(WalkEndToEndTest, AFolderAndALinkSwappedWhileRootWalksLoseNoDecoy) {
    std::string mine = home + "/mine", swap = home + "/swap";
    ASSERT_TRUE(asOther("mkdir '" + mine + "'"));
    ASSERT_TRUE(asOther("ln -s '" + secret + "' '" + swap + "'"));
    // The other user exchanges the two names as fast as they can for as long as the test runs,
    // and keeps a file of their own in whichever name is their folder.
    auto started =
        e2e::runShell(kAsOther +
                      "python3 -c 'import ctypes,os,sys\n"
                      "libc=ctypes.CDLL(None)\n"
                      "a,b=sys.argv[1].encode(),sys.argv[2].encode()\n"
                      "while True:\n"
                      "  libc.renameat2(-100,a,-100,b,2)\n"
                      "  for d in (a,b):\n"
                      "    try: os.close(os.open(d+b\"/victim\",os.O_CREAT|os.O_WRONLY|os.O_NOFOLLOW,0o644))\n"
                      "    except OSError: pass' '" +
                      mine + "' '" + swap + "' >/dev/null 2>&1 & echo $!");
    ASSERT_EQ(started.status, 0);
    const pid_t swapper = std::stoi(started.output);
    std::atomic<int> removed{0}, refused{0};
    auto rounds = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto reply = world->ask({"remove", mine + "/victim"});
            (reply.output == replyTo(mine + "/victim", "null") ? removed : refused) += 1;
        }
    };
    std::vector<std::thread> clients;
    // Each round costs a client process and its check; the 300-round race against the same walk
    // with the same attacker runs in RemovalWalkTests.
    for (int t = 0; t < 4; ++t) clients.emplace_back(rounds, 10);
    for (auto& c : clients) c.join();
    ::kill(swapper, SIGKILL);
    EXPECT_EQ(removed + refused, 40);
    EXPECT_EQ(lost(), 0) << removed << " of their own removed, " << refused << " refused";
}

TEST_F(WalkEndToEndTest, InteriorDotsAreResolvedALastDotDotIsRefused) {
    fs::create_directories(base + "/a/b");
    std::ofstream(base + "/a/x") << "x";
    auto resolved = world->ask({"remove-url", "file://" + base + "/a/b/%2E%2E/x"});
    EXPECT_EQ(resolved.output, R"({"url":"file://)" + base + R"(/a/b/%2E%2E/x","error":null})");
    EXPECT_FALSE(fs::exists(base + "/a/x"));
    auto last = world->ask({"remove-url", "file://" + base + "/a/b/%2E%2E"});
    EXPECT_EQ(last.output,
              R"({"url":"file://)" + base + R"(/a/b/%2E%2E","error":{"domain":"NSCocoaErrorDomain","code":514}})");
    EXPECT_TRUE(fs::exists(base + "/a/b"));
    EXPECT_TRUE(world->logHas("a last component of .."));
}

TEST_F(WalkEndToEndTest, ARootMadeLinkAboveTheBundleStillRunsItsScript) {
    // As /var/run is: a link that root made where only root writes.
    std::string real = base + "/real-apps";
    std::string app = real + "/Qel.app", record = base + "/record";
    fs::create_directories(app + "/Contents/Resources");
    std::string script = app + "/Contents/Resources/uninstallQel.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$#:$1:$(stat -c %a \"$0\")\" > " << record << ".part && mv " << record
                          << ".part " << record << "\n";
    ASSERT_EQ(security::signFile(script, e2e::kIdentifier, *world->key), nullptr);
    std::string link = world->platform + "/Applications/Linked" + std::to_string(::getpid());
    fs::create_directory_symlink(real, link);
    auto reply = world->ask({"uninstall", "/Applications/" + fs::path(link).filename().string() + "/Qel.app"});
    EXPECT_EQ(reply.output, R"({"uninstalled":true})");
    ASSERT_TRUE(e2e::eventually([&] { return fs::exists(record); }, 30)) << world->log();
    EXPECT_EQ(e2e::readFile(record), "1:Daemon:555\n");
    EXPECT_FALSE(fs::exists(app));
    fs::remove(link);
}

// Each with a daemon of its own, whose log path is a trap when it starts.
TEST(WalkEndToEndLogTest, TrapsAtTheLogPathLeaveRootsFilesUntouchedAndTheDaemonServing) {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
    e2e::TempDir outsideFolder("qel-log-traps", 0700, "/tmp");
    const std::string& outside = outsideFolder.path;
    std::string secret = outside + "/secret", big = outside + "/big";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> trap;
    } cases[] = {
        {"a link to a root-only file", [&](const std::string& log) { fs::create_symlink(secret, log); }},
        {"a link to a root-only file past 50 MiB", [&](const std::string& log) { fs::create_symlink(big, log); }},
        {"a FIFO", [&](const std::string& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(secret) << "root only\n";
        ::chmod(secret.c_str(), 0600);
        std::ofstream(big).close();
        ::chmod(big.c_str(), 0600);
        fs::resize_file(big, 52428801);
        auto options = daemonWorld();
        options.prepareLog = c.trap;
        e2e::TrustWorld world(options);
        ASSERT_TRUE(world.startDaemon());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(world.ask({"check"}).output, kAvailable);
        std::string victim = world.root + "/victim";
        std::ofstream(victim) << "x";
        EXPECT_EQ(world.ask({"remove", victim}).output, replyTo(victim, "null"));
        EXPECT_TRUE(world.alive());
        EXPECT_EQ(e2e::readFile(secret), "root only\n");
        EXPECT_EQ(fs::file_size(big), 52428801u);
    }
}

}  // namespace
