// The uninstaller in this process, with a private temporary folder.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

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

}  // namespace
