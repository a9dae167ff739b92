/*
 * Tests migrateSuitName, which copies an old suite's values into a target defaults object, logs
 * what it did, and runs an external defaults tool to delete the old domain. The fixture points
 * QEL_TOOL_ROOT at a folder of tools, and QEL_STANDIN_RECORD at a file where each tool call
 * appears as a "[verb][domain]" line. toolCalls reads that file and returns an empty string when
 * no call was made. TearDown unsets the variables before the base fixture cleans up.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Foundation/UserDefaults.h"
#include "Foundation/Values.h"
#include "SettingsFixture.h"
#include "SettingsLogCapture.h"
#include "UserDefaults+Migration.h"

using foundation::Dictionary;
using foundation::Number;
using foundation::String;
using foundation::UserDefaults;

namespace {

// The defaults tool is a recording stand-in under QEL_TOOL_ROOT.
class MigrationTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // Kept under the per-case base folder, so every case starts with no recorded calls.
        record_ = base_ / "tool-record";
        ::setenv("QEL_TOOL_ROOT", QEL_SOURCE_DIR "/Tests/Settings/StandInTools", 1);
        ::setenv("QEL_STANDIN_RECORD", record_.c_str(), 1);
    }
    void TearDown() override {
        // QEL_STANDIN_STDERR is set by only one case; unsetting it here keeps it out of later
        // cases.
        for (const char* v : {"QEL_TOOL_ROOT", "QEL_STANDIN_RECORD", "QEL_STANDIN_STDERR"}) ::unsetenv(v);
        SettingsFixture::TearDown();
    }
    std::string toolCalls() const {
        std::ifstream in(record_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool endsWith(const std::string& line, const std::string& message) { return line.ends_with(message); }

    std::filesystem::path record_;
};

TEST_F(MigrationTest, MovedValuesOutliveTheProcessAndOwnValuesWin) {
    {
        // The old suite is written inside its own scope, so its values are stored before migration
        // reads them.
        auto old = UserDefaults::initWithSuiteName("com.old.suite");
        old->setObject(Number::make(std::int64_t{1}), "a");
        old->setObject(String::make("old"), "b");
    }
    auto target = UserDefaults::initWithSuiteName("com.new.suite");
    target->setObject(String::make("own"), "b");

    SettingsLogCapture capture;
    migrateSuitName(*target, "com.old.suite");
    auto lines = capture.lines();

    EXPECT_EQ(foundation::int64Value(target->objectForKey("a")), 1);
    EXPECT_EQ(foundation::stringValue(target->objectForKey("b")), "own");
    // The target's own "b" wins, but the old value is still visible in the volatile registration
    // domain.
    EXPECT_EQ(foundation::stringValue(target->volatileRegistrationDomain()->objectForKey("b")), "old");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("migrateSuitName(_:)["), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"migrated settings: "), std::string::npos) << lines[0];
    // Exactly one delete call, for the old suite.
    EXPECT_EQ(toolCalls(), "[delete][com.old.suite]\n");

    // What a later process sees: only the stored domain.
    target.reset();
    // A reopened object reads only the stored file. So "a" must have been stored, not just
    // registered.
    auto reopened = UserDefaults::initWithSuiteName("com.new.suite");
    EXPECT_EQ(foundation::int64Value(reopened->objectForKey("a")), 1);
    EXPECT_EQ(foundation::stringValue(reopened->objectForKey("b")), "own");
}

TEST_F(MigrationTest, EmptySuiteStillRunsTheDeleteAndToolErrorsAreLogged) {
    ::setenv("QEL_STANDIN_STDERR", "Domain com.empty.suite does not exist", 1);
    auto target = UserDefaults::standardUserDefaults();
    SettingsLogCapture capture;
    migrateSuitName(*target, "com.empty.suite");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("\"no settings to migrate\"")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("\"Domain com.empty.suite does not exist\"")) << lines[1];
    EXPECT_EQ(toolCalls(), "[delete][com.empty.suite]\n");
    EXPECT_EQ(target->persistentDomain()->count(), 0u);
}

TEST_F(MigrationTest, NameThatIsNoSuiteDoesNothing) {
    auto target = UserDefaults::standardUserDefaults();
    SettingsLogCapture capture;
    // An empty name, a path and the global domain each produce no log line and no tool call.
    for (const char* name : {"", "../outside", "NSGlobalDomain"}) migrateSuitName(*target, name);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(toolCalls(), "");
}

}  // namespace
