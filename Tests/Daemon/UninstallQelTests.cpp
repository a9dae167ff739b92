// The uninstaller in this process, with a private temporary folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "Security/Signature.h"
#include "UninstallQel.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The script runs in its own process; this waits for its record (the limit only keeps a broken
// build from hanging).
bool eventuallyExists(const std::string& path) {
    for (int i = 0; i < 2000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

class UninstallQelTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qel-uninstall-XXXXXX";
        dir = ::mkdtemp(pattern);
        ::chmod(dir.c_str(), 0755);
        tmp = dir + "/tmp";
        fs::create_directories(tmp);
        ::chmod(tmp.c_str(), 01777);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        requirement = security::Requirement{"com.jx.qel.Qel", key.publicKey()};
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        fs::remove_all(dir);
    }
    // A bundle whose script records its arguments and its own mode.
    std::string makeBundle(const std::string& name, bool withScript = true, bool sign = true) {
        std::string app = dir + "/" + name + ".app";
        fs::create_directories(app + "/Contents/Resources");
        if (withScript) {
            std::string script = app + "/Contents/Resources/uninstallQel.sh";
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
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        std::thread([app, done, req = requirement] {
            UninstallQel(foundation::URL::fileURLWithPath(app), req).run("Daemon");
            done->set_value();
        }).detach();
        return finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
    std::size_t tmpEntries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()));
    }

    LogCapture log;
    std::string dir, tmp, record = "/nonexistent";
    security::SigningKey key = security::SigningKey::generate().value();
    security::Requirement requirement;
};

TEST_F(UninstallQelTest, AnEarlierFileAtTheCopyIsReplacedNeverWrittenThrough) {
    record = dir + "/record";
    std::string app = makeBundle("Qel");
    // Someone left a link where the copy goes, pointing at a file they want root to overwrite.
    std::string target = dir + "/target";
    std::ofstream(target) << "original";
    fs::create_symlink(target, tmp + "/uninstallQel.sh");

    UninstallQel(foundation::URL::fileURLWithPath(app), requirement).run("Daemon");
    EXPECT_FALSE(fs::exists(app));
    ASSERT_TRUE(eventuallyExists(record));
    EXPECT_EQ(readFile(record), "1:Daemon:555\n");
    EXPECT_EQ(readFile(target), "original");
    struct stat st {};
    ASSERT_EQ(::lstat((tmp + "/uninstallQel.sh").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
}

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
        UninstallQel(foundation::URL::fileURLWithPath(app), c.withRequirement ? std::optional(requirement) : std::nullopt)
            .run("Daemon");
        EXPECT_FALSE(fs::exists(app));
        EXPECT_FALSE(fs::exists(tmp + "/uninstallQel.sh")) << "a refused copy is not left behind";
    }
    // A missing bundle: nothing to do, no crash.
    UninstallQel(foundation::URL::fileURLWithPath(dir + "/Missing.app"), requirement).run("Daemon");
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(UninstallQelTest, TheBundleIsGoneBeforeTheScriptStartsAndTheRunIsLogged) {
    record = dir + "/record";
    std::string app = dir + "/Qel.app";
    fs::create_directories(app + "/Contents/Resources");
    std::string script = app + "/Contents/Resources/uninstallQel.sh";
    std::ofstream(script) << "#!/bin/sh\nif [ -e '" << app << "' ]; then s=present; else s=gone; fi\necho \"$s\" > " << record
                          << ".part && mv " << record << ".part " << record << "\n";
    ASSERT_EQ(security::signFile(script, "com.jx.qel.Qel", key), nullptr);
    ASSERT_TRUE(uninstall(app));
    ASSERT_TRUE(eventuallyExists(record));
    EXPECT_EQ(readFile(record), "gone\n");
    auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(LogCapture::messageOf(lines[0], "UninstallQel.cpp", "run(calledFrom:)"), "\"run uninstaller\"");
    EXPECT_EQ(LogCapture::messageOf(lines.back(), "UninstallQel.cpp", "runUninstallQelScript(_:calledFrom:)"),
              "\"runUninstallQelScript: " + tmp + "/uninstallQel.sh\"");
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
        {"linked resources folder",
         [&](auto& r) {
             fs::remove(r);
             fs::create_directory_symlink(elsewhere + "/Contents/Resources", r);
         },
         "a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string app = dir + "/" + std::to_string(&c - cases) + ".app";
        fs::create_directories(app + "/Contents/Resources");
        c.make(app + "/Contents/Resources");
        auto refusals = log.linesWith("\"uninstall script refused: ").size();
        ASSERT_TRUE(uninstall(app)) << "the uninstaller blocked";
        EXPECT_FALSE(fs::exists(fs::symlink_status(app))) << "the bundle is removed";
        auto refused = log.linesWith("\"uninstall script refused: ");
        ASSERT_EQ(refused.size(), refusals + 1);
        EXPECT_NE(refused.back().find(c.why), std::string::npos) << refused.back();
        EXPECT_EQ(tmpEntries(), 0u) << "nothing is copied";
    }
    char buffer[8] = {};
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
         [&](auto& app) { fs::resize_file(app + "/Contents/Resources/uninstallQel.sh", UninstallQel::kMaxScriptSize + 1); },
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
    EXPECT_EQ(LogCapture::messageOf(failed[0], "UninstallQel.cpp", "copyUninstallFileScriptToTmpDir(_:)")
                  .rfind("\"Error copy uninstall script file: Error Domain=NSCocoaErrorDomain Code=4 ", 0),
              0u)
        << failed[0];
    EXPECT_EQ(log.linesWith("\"runUninstallQelScript: ").size(), 0u);
}

}  // namespace
