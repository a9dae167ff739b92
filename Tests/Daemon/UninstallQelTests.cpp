// The uninstaller in this process, with a private temporary folder.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "UninstallFixture.h"
#include "Security/Signature.h"
#include "UninstallQel.h"

namespace fs = std::filesystem;

namespace {

using e2e::readFile;

// Each test that expects a record sets `record` before calling makeBundle, because the record's
// path is written into the script text when the bundle is made.
class UninstallQelTest : public UninstallFixture {
protected:
    UninstallQelTest() : UninstallFixture("qel-uninstall") {}
    // The result of the wait is ignored, so a copy still left in tmp only delays teardown and
    // never fails the test.
    void TearDown() override {
        // A script's copy goes when the script has ended.
        e2e::eventually([&] { return !fs::exists(tmp) || tmpEntries() == 0; }, 20);
    }
    // A bundle whose script records its arguments and its own mode.
    std::string makeBundle(const std::string& name, bool withScript = true, bool sign = true) {
        std::string app = dir + "/" + name + ".app";
        fs::create_directories(app + "/Contents/Resources");
        if (withScript) {
            std::string script = app + "/Contents/Resources/uninstallQel.sh";
            // The script writes to record.part and then renames it, so eventuallyExists never sees
            // a half-written record. For example, run("Daemon") from a copy of mode 555 yields
            // "1:Daemon:555": one argument, that argument, then the copy's mode.
            std::ofstream(script) << "#!/bin/sh\necho \"$#:$1:$(stat -c %a \"$0\")\" > " << record << ".part && mv "
                                  << record << ".part " << record << "\n";
            ::chmod(script.c_str(), 0777);
            if (sign) {
                EXPECT_EQ(security::signFile(script, "com.jx.qel.Qel", key), nullptr);
            }
        }
        return app;
    }

    // Runs the uninstaller as the daemon does; false when it did not return (a read that blocks).
    bool uninstall(const std::string& app) {
        // The run happens on a detached thread so that a read that blocks, such as one on a FIFO,
        // cannot hang the test. The promise is shared, and app and the requirement are captured by
        // value, so the thread can still finish after this method has given up.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        std::thread([app, done, req = requirement] {
            UninstallQel(foundation::URL::fileURLWithPath(app), req).run("Daemon");
            done->set_value();
        }).detach();
        // After 60 seconds this returns false and leaves the thread running.
        return finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
    // This counts only the top-level entries of tmp. Each copy lives in a folder of its own, so
    // each running script counts as one entry.
    std::size_t tmpEntries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()));
    }

    // With this default, a script whose test never set `record` writes to a path that cannot be
    // made, so no record appears.
    std::string record = "/nonexistent";
};

// The copy's path as logged when it was started, "" when none was.
std::string startedPath(const LogCapture& log) {
    // Only the last start line counts. With none, the result is "".
    auto started = log.linesWith("\"runUninstallQelScript: ");
    if (started.empty()) return "";
    auto message = LogCapture::messageOf(started.back(), "UninstallQel.cpp", "runUninstallQelScript(_:calledFrom:)");
    // The message is the quoted `"runUninstallQelScript: ` (24 characters) followed by the path
    // and a closing quote. For example, for a 29-character message ending in /t/x", substr(24, 4)
    // gives "/t/x". Anything of 26 characters or fewer gives "".
    return message.size() > 26 ? message.substr(24, message.size() - 25) : "";
}

TEST_F(UninstallQelTest, TheCopyGoesToAFolderOfItsOwnThatNobodyCouldHaveTakenFirst) {
    record = dir + "/record";
    std::string app = makeBundle("Qel");
    // Another user keeps a link at the old fixed name, and a folder of the kind the copy gets.
    std::string target = dir + "/target";
    std::ofstream(target) << "original";
    // The link at the fixed name points at `target`. Had the copy been written through it,
    // `target` would no longer read "original".
    fs::create_symlink(target, tmp + "/uninstallQel.sh");
    // The folder is pre-made with a name of the pattern the copy's folder gets. The started path
    // must not be inside it.
    fs::create_directories(tmp + "/uninstallQel.AAAAAA");

    UninstallQel(foundation::URL::fileURLWithPath(app), requirement).run("Daemon");
    EXPECT_FALSE(fs::exists(app));
    ASSERT_TRUE(eventuallyExists(record));
    EXPECT_EQ(readFile(record), "1:Daemon:555\n");
    EXPECT_EQ(readFile(target), "original");
    EXPECT_TRUE(fs::is_symlink(tmp + "/uninstallQel.sh")) << "someone else's file is not the copy's to remove";
    std::string started = startedPath(log);
    EXPECT_TRUE(std::regex_match(started, std::regex(tmp + R"(/uninstallQel\.[A-Za-z0-9]{6}/uninstallQel\.sh)")))
        << started;
    EXPECT_NE(started, tmp + "/uninstallQel.AAAAAA/uninstallQel.sh");
    // Once the script has ended its copy goes, and only its copy.
    fs::remove(tmp + "/uninstallQel.sh");
    fs::remove(tmp + "/uninstallQel.AAAAAA");
    // The wait allows up to 2000 × 10 ms, that is 20 s, for the copy's folder to go once the
    // script has ended.
    for (int i = 0; i < 2000 && fs::exists(fs::path(started).parent_path()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(fs::path(started).parent_path()));
}

// The bundle is still removed in each case: no script, an unsigned script, or no requirement to
// check a signed script against.
TEST_F(UninstallQelTest, WithoutAStartableScriptTheBundleIsStillRemoved) {
    record = dir + "/record";
    struct Case {
        const char* name;
        bool withScript, sign, withRequirement;
    } cases[] = {
        {"NoScript", false, false, true},
        {"Unsigned", true, false, true},
        {"NoRequirement", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string app = makeBundle(c.name, c.withScript, c.sign);
        // Passing std::nullopt leaves the uninstaller with no requirement to check against.
        UninstallQel(foundation::URL::fileURLWithPath(app),
                     c.withRequirement ? std::optional(requirement) : std::nullopt)
            .run("Daemon");
        EXPECT_FALSE(fs::exists(app));
        EXPECT_FALSE(fs::exists(tmp + "/uninstallQel.sh")) << "a refused copy is not left behind";
    }
    // A missing bundle: nothing to do, no crash.
    UninstallQel(foundation::URL::fileURLWithPath(dir + "/Missing.app"), requirement).run("Daemon");
    // No record means none of the three cases, nor the missing bundle, started a script.
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(UninstallQelTest, TheBundleIsGoneBeforeTheScriptStartsAndTheRunIsLogged) {
    record = dir + "/record";
    std::string app = dir + "/Qel.app";
    fs::create_directories(app + "/Contents/Resources");
    std::string script = app + "/Contents/Resources/uninstallQel.sh";
    // The script tests the bundle's path when it runs. So "gone" in the record shows that the
    // bundle was removed before the script started.
    std::ofstream(script) << "#!/bin/sh\nif [ -e '" << app << "' ]; then s=present; else s=gone; fi\necho \"$s\" > "
                          << record << ".part && mv " << record << ".part " << record << "\n";
    // The file is not made executable here. The script still runs, because the copy gets its own
    // mode.
    ASSERT_EQ(security::signFile(script, "com.jx.qel.Qel", key), nullptr);
    ASSERT_TRUE(uninstall(app));
    ASSERT_TRUE(eventuallyExists(record));
    EXPECT_EQ(readFile(record), "gone\n");
    auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    // The first line logged is the start of the run, and the last is the start of the script. The
    // path in that last line must match what startedPath extracts.
    EXPECT_EQ(LogCapture::messageOf(lines[0], "UninstallQel.cpp", "run(calledFrom:)"), "\"run uninstaller\"");
    EXPECT_EQ(LogCapture::messageOf(lines.back(), "UninstallQel.cpp", "runUninstallQelScript(_:calledFrom:)"),
              "\"runUninstallQelScript: " + startedPath(log) + "\"");
    // The copy sits at tmp/<its own folder>/uninstallQel.sh, so its grandparent is tmp.
    EXPECT_EQ(fs::path(startedPath(log)).parent_path().parent_path(), fs::path(tmp));
}

TEST_F(UninstallQelTest, ScriptsThatAreLinksOrNotRegularFilesAreRefusedUnread) {
    record = dir + "/record";
    std::string secret = dir + "/secret", fifo = dir + "/fifo";
    std::ofstream(secret) << "root only";
    ::chmod(secret.c_str(), 0600);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // Something waits in the FIFO: had the uninstaller read it, it would be gone.
    int fifoFd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifoFd, 0);
    ASSERT_EQ(::write(fifoFd, "data", 4), 4);
    // A signed script elsewhere, reached through a link in the bundle's folders.
    std::string elsewhere = makeBundle("Elsewhere");

    struct Case {
        const char* name;
        std::function<void(const std::string& resources)> make;
        const char* why;
    } cases[] = {
        {"link to a root-only file", [&](auto& r) { fs::create_symlink(secret, r + "/uninstallQel.sh"); }, "a link"},
        {"link to a FIFO", [&](auto& r) { fs::create_symlink(fifo, r + "/uninstallQel.sh"); }, "a link"},
        {"link to a device", [&](auto& r) { fs::create_symlink("/dev/zero", r + "/uninstallQel.sh"); }, "a link"},
        {"a FIFO", [&](auto& r) { ::mkfifo((r + "/uninstallQel.sh").c_str(), 0755); }, "is not a regular file"},
        {"resources folder linked by another user",
         [&](auto& r) {
             // The Resources folder is replaced by a link owned by 65534. Changing the owner of a
             // link with lchown needs privilege, so the ASSERT stops the case where that fails.
             fs::remove(r);
             fs::create_directory_symlink(elsewhere + "/Contents/Resources", r);
             ASSERT_EQ(::lchown(r.c_str(), 65534, 65534), 0);
         },
         "a link that not only root could have made"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index within `cases` names each bundle, from 0.app to 4.app.
        std::string app = dir + "/" + std::to_string(&c - cases) + ".app";
        fs::create_directories(app + "/Contents/Resources");
        c.make(app + "/Contents/Resources");
        // The count is taken before the run, so each case must add exactly one refusal.
        auto refusals = log.linesWith("\"uninstall script refused: ").size();
        ASSERT_TRUE(uninstall(app)) << "the uninstaller blocked";
        // symlink_status is used so that a link left where the bundle was still counts as
        // existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(app))) << "the bundle is removed";
        auto refused = log.linesWith("\"uninstall script refused: ");
        ASSERT_EQ(refused.size(), refusals + 1);
        EXPECT_NE(refused.back().find(c.why), std::string::npos) << refused.back();
        EXPECT_EQ(tmpEntries(), 0u) << "nothing is copied";
    }
    char buffer[8] = {};
    // Reading back the 4 bytes shows that no case consumed them.
    EXPECT_EQ(::read(fifoFd, buffer, sizeof buffer), 4) << "the FIFO was never read";
    ::close(fifoFd);
    EXPECT_TRUE(fs::exists(elsewhere + "/Contents/Resources/uninstallQel.sh"));
    EXPECT_EQ(log.linesWith("\"runUninstallQelScript: ").size(), 0u);
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(UninstallQelTest, ACopyThatOthersCouldChangeOrAnOversizedScriptIsNeverStarted) {
    record = dir + "/record";
    struct Case {
        const char* name;
        std::function<void(const std::string& app)> prepare;
        const char* why;
    } cases[] = {
        {"temporary folder writable by others", [&](auto&) { ::chmod(tmp.c_str(), 0777); },
         "the temporary folder is writable by others"},
        {"temporary folder of another user", [&](auto&) { (void)!::chown(tmp.c_str(), 65534, 65534); },
         "the temporary folder belongs to another user"},
        {"oversized script",
         [&](auto& app) {
             fs::resize_file(app + "/Contents/Resources/uninstallQel.sh", UninstallQel::kMaxScriptSize + 1);
         },
         "is larger than 4194304 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(tmp.c_str(), 01777);
        (void)!::chown(tmp.c_str(), 0, 0);
        std::string app = makeBundle("Case" + std::to_string(&c - cases));
        c.prepare(app);
        ASSERT_TRUE(uninstall(app));
        EXPECT_FALSE(fs::exists(app));
        auto refused = log.linesWith("\"uninstall script refused: ");
        ASSERT_FALSE(refused.empty());
        EXPECT_NE(refused.back().find(c.why), std::string::npos) << refused.back();
        // The refused copy is removed. In the temporary-folder cases, a copy may have been made
        // before the refusal.
        EXPECT_EQ(tmpEntries(), 0u) << "the refused copy is removed";
    }
    EXPECT_EQ(log.linesWith("\"runUninstallQelScript: ").size(), 0u);
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(UninstallQelTest, AFailedCopyIsLoggedAndNothingStarts) {
    record = dir + "/record";
    std::string app = makeBundle("Qel");
    ::setenv("TMPDIR", (dir + "/missing-folder").c_str(), 1);
    ASSERT_TRUE(uninstall(app));
    EXPECT_FALSE(fs::exists(app));
    auto failed = log.linesWith("\"Error copy uninstall script file: ");
    ASSERT_EQ(failed.size(), 1u);
    // rfind(prefix, 0) == 0 holds only when the message starts with the prefix.
    EXPECT_EQ(LogCapture::messageOf(failed[0], "UninstallQel.cpp", "copyUninstallFileScriptToTmpDir(_:)")
                  .rfind("\"Error copy uninstall script file: Error Domain=NSCocoaErrorDomain Code=4 ", 0),
              0u)
        << failed[0];
    EXPECT_EQ(log.linesWith("\"runUninstallQelScript: ").size(), 0u);
}

// The bundle is reached through dir/run, which links to `real`, with "/./" in the path. This must
// neither be refused nor remove the link itself.
TEST_F(UninstallQelTest, RootsOwnLinkAboveTheBundleAndADotOnTheWayStillStartTheScript) {
    // As /var/run is: a link root made where only root writes.
    record = dir + "/record";
    std::string real = dir + "/real";
    fs::create_directories(real);
    std::string app = makeBundle("Qel");
    fs::rename(app, real + "/Qel.app");
    fs::create_directory_symlink(real, dir + "/run");
    ASSERT_TRUE(uninstall(dir + "/run/./Qel.app"));
    ASSERT_TRUE(eventuallyExists(record));
    EXPECT_EQ(readFile(record), "1:Daemon:555\n");
    EXPECT_FALSE(fs::exists(real + "/Qel.app"));
    EXPECT_TRUE(fs::is_symlink(dir + "/run"));
    EXPECT_EQ(log.linesWith("\"uninstall script refused: ").size(), 0u);
}

// The link is inside a folder owned by 65534 and is itself owned by 65534. The script is refused,
// and the bundle's removal fails with Code=512, so the script file is still there.
TEST_F(UninstallQelTest, AnotherUsersLinkAboveTheBundleStartsNothingRemovesNothingAndIsLogged) {
    record = dir + "/record";
    std::string theirs = dir + "/theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    std::string app = makeBundle("Qel");
    ASSERT_EQ(::symlink(dir.c_str(), (theirs + "/link").c_str()), 0);
    ASSERT_EQ(::lchown((theirs + "/link").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(uninstall(theirs + "/link/Qel.app"));
    EXPECT_TRUE(fs::exists(app + "/Contents/Resources/uninstallQel.sh"));
    EXPECT_EQ(log.linesWith("\"uninstall script refused: ").size(), 1u);
    // The log escapes the apostrophe, so the search looks for Can\'t.
    auto failed = log.linesWith("\"Can\\'t remove application bundle: Error Domain=NSCocoaErrorDomain Code=512 ");
    EXPECT_EQ(failed.size(), 1u) << log.lines().back();
    EXPECT_EQ(log.linesWith("\"runUninstallQelScript: ").size(), 0u);
    EXPECT_EQ(tmpEntries(), 0u);
}

TEST_F(UninstallQelTest, ForAUserTheScriptRunsAsThatUserFromACopyOnlyRootCanChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting as another user needs root";
    std::string out = dir + "/out";
    fs::create_directories(out);
    ::chmod(out.c_str(), 01777);
    record = out + "/record";
    std::string app = dir + "/Qel.app";
    fs::create_directories(app + "/Contents/Resources");
    std::string script = app + "/Contents/Resources/uninstallQel.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$(id -u):$(id -g):$(id -G):$(stat -c %u:%a \"$0\"):$(stat -c %u:%a "
                             "\"$(dirname \"$0\")\"):$1\" > "
                          << record << ".part && mv " << record << ".part " << record << "\n";
    ASSERT_EQ(security::signFile(script, "com.jx.qel.Qel", key), nullptr);
    foundation::UserIdentity user{65534, 65534, {65534, 100}};
    UninstallQel(foundation::URL::fileURLWithPath(app), requirement, user).run("Daemon");
    ASSERT_TRUE(eventuallyExists(record));
    // The fields are uid, gid and the group list, then the copy's owner and mode (0, 555), its
    // folder's owner and mode (0, 755), and the argument.
    EXPECT_EQ(readFile(record), "65534:65534:65534 100:0:555:0:755:Daemon\n");
}

TEST_F(UninstallQelTest, OneThreadReapsEveryScriptHoweverLongTheyRun) {
    // /proc/self/task has one entry per thread of this process.
    auto threads = [] { return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()); };
    std::string pids = dir + "/pids";
    fs::create_directories(pids);
    // One script first, so that whatever the process starts once is there before counting.
    auto start = [&](int i) {
        std::string app = dir + "/Long" + std::to_string(i) + ".app";
        fs::create_directories(app + "/Contents/Resources");
        std::string script = app + "/Contents/Resources/uninstallQel.sh";
        std::string pid = pids + "/" + std::to_string(i);
        // exec keeps the shell's pid, so the recorded pid is the pid of the sleep that gets killed
        // later.
        std::ofstream(script) << "#!/bin/sh\necho $$ > " << pid << ".part && mv " << pid << ".part " << pid
                              << "\nexec sleep 600\n";
        ASSERT_EQ(security::signFile(script, "com.jx.qel.Qel", key), nullptr);
        UninstallQel(foundation::URL::fileURLWithPath(app), requirement).run("Daemon");
        ASSERT_TRUE(eventuallyExists(pid));
    };
    // The first script runs before the count, so threads the process starts only once are already
    // counted in `before`.
    start(0);
    const auto before = threads();
    for (int i = 1; i <= 40; ++i) start(i);
    // A thread per script would be 40 more; the process's own pools may add a worker or two.
    EXPECT_LE(threads(), before + 3) << "no thread per script";
    // 41 entries: one folder for each script started, from 0 to 40, all still running.
    EXPECT_EQ(tmpEntries(), 41u) << "each running script keeps its copy";
    // stoi stops at the record's trailing newline.
    for (int i = 0; i <= 40; ++i) ::kill(std::stoi(readFile(pids + "/" + std::to_string(i))), SIGKILL);
    // Reaped: no zombie is left, and the copies go.
    for (int i = 0; i <= 40; ++i) {
        std::string proc = "/proc/" + readFile(pids + "/" + std::to_string(i));
        // readFile keeps the trailing newline, which is dropped here to make the /proc path.
        proc.pop_back();
        // A killed child keeps its /proc entry as a zombie until it is reaped, so the entry's
        // going shows it was reaped.
        for (int t = 0; t < 2000 && fs::exists(proc); ++t) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(fs::exists(proc)) << proc << " was not reaped";
    }
    for (int t = 0; t < 2000 && tmpEntries() > 0; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(tmpEntries(), 0u);
}

}  // namespace
