// What every suite leans on: variables put back as they were, private folders that go whatever
// a test left in them, and a program run as another user with each stream and its end reported.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TempRoot.h"

namespace fs = std::filesystem;

namespace {

// Returns nullopt for an unset variable and the text otherwise, so a variable set to an empty
// string does not compare equal to nullopt.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Covers three starting states: set, unset, and set then removed in scope. QEL_SUPPORT_SET changes
// twice, so it ends at before only if the saved values are put back last change first.
TEST(ScopedEnvironmentTest, EachVariableIsPutBackAsItWasSetOrUnsetAndChangedTwice) {
    ::setenv("QEL_SUPPORT_SET", "before", 1);
    ::unsetenv("QEL_SUPPORT_UNSET");
    ::setenv("QEL_SUPPORT_REMOVED", "kept", 1);
    {
        e2e::ScopedEnvironment environment({{"QEL_SUPPORT_SET", "during"}, {"QEL_SUPPORT_UNSET", "during"}});
        environment.unset("QEL_SUPPORT_REMOVED");
        environment.set("QEL_SUPPORT_SET", "again");
        EXPECT_EQ(variable("QEL_SUPPORT_SET"), "again");
        EXPECT_EQ(variable("QEL_SUPPORT_UNSET"), "during");
        EXPECT_EQ(variable("QEL_SUPPORT_REMOVED"), std::nullopt);
    }
    EXPECT_EQ(variable("QEL_SUPPORT_SET"), "before");
    EXPECT_EQ(variable("QEL_SUPPORT_UNSET"), std::nullopt);
    EXPECT_EQ(variable("QEL_SUPPORT_REMOVED"), "kept");
    ::unsetenv("QEL_SUPPORT_SET");
    ::unsetenv("QEL_SUPPORT_REMOVED");
}

TEST(TempDirTest, AFolderIsPrivateToItsTestAndGoesWithWhatWasLockedInside) {
    std::string path;
    {
        e2e::TempDir folder("qel-support", 0750);
        path = folder.path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The exact mode is checked, so it must come from chmod rather than from what the umask
        // allowed at creation.
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        // rfind at position 0 matches only at the start, so this is a prefix test on the folder
        // name.
        EXPECT_EQ(fs::path(path).filename().string().rfind("qel-support-", 0), 0u) << path;
        // The inner folder and its parent both end at mode 0, so removal works only if rights are
        // restored before descending.
        std::string locked = folder.folder("locked/inner", 0755);
        std::ofstream(locked + "/file") << "x";
        ::chmod(locked.c_str(), 0);
        ::chmod((path + "/locked").c_str(), 0);
        e2e::TempDir other("qel-support", 0750);
        EXPECT_NE(other.path, path);
    }
    // symlink_status does not follow links, so even a dangling link left at the path would count
    // as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
}

TEST(TempRootTest, ThePlatformRootAndHomeAreTheFolderWhileTheTestRuns) {
    const auto root = variable("QEL_PLATFORM_ROOT"), home = variable("HOME");
    std::string path;
    {
        e2e::TempRoot temp;
        path = temp.path;
        EXPECT_EQ(variable("QEL_PLATFORM_ROOT"), path);
        EXPECT_EQ(variable("HOME"), path + "/home");
        EXPECT_TRUE(fs::is_directory(path + "/home"));
        EXPECT_EQ(temp.disk("/Library"), path + "/Library");
    }
    EXPECT_EQ(variable("QEL_PLATFORM_ROOT"), root);
    EXPECT_EQ(variable("HOME"), home);
    EXPECT_FALSE(fs::exists(path));
}

TEST(RunTest, AProgramRunsAsItsUserInItsFolderWithItsOwnEnvironmentAndEachStreamApart) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    // The child should report uid 65534, gid 65534 and groups 65534 and 100, as checked below.
    const e2e::User user{e2e::kNobody, e2e::kNobody, {e2e::kNobody, 100}};
    auto outcome = e2e::run(user,
                            {"/bin/sh", "-c",
                             "echo \"$(id -u) $(id -g) $(id -G) $(pwd) $QEL_SUPPORT_ONLY ${HOME-none}\"; "
                             "echo on-errors >&2; exit 7"},
                            {"QEL_SUPPORT_ONLY=given", "PATH=/usr/bin:/bin"}, "/usr");
    EXPECT_EQ(outcome.exitCode, 7);
    EXPECT_EQ(outcome.output, "65534 65534 65534 100 /usr given none");
    EXPECT_EQ(outcome.errors, "on-errors\n");
    EXPECT_GT(outcome.pid, 0);

    auto killed = e2e::run(e2e::rootUser(), {"/bin/sh", "-c", "kill -9 $$"}, {});
    // A child ended by signal 9 is reported as 128 + 9 = 137.
    EXPECT_EQ(killed.exitCode, 128 + 9);
    // Static because the statement inside EXPECT_NONFATAL_FAILURE may not use local non-static
    // variables.
    static pid_t missing = 0;
    // A program that cannot start must add a non-fatal failure containing not started and report
    // pid -1.
    EXPECT_NONFATAL_FAILURE(missing = e2e::run(e2e::rootUser(), {"/nonexistent-program"}, {}).pid, "not started");
    EXPECT_EQ(missing, -1);
}

}  // namespace
