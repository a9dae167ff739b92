#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "../Support/TempRoot.h"
#include "ConsoleLogger.h"
#include "FileLogger.h"
#include "LaunchctlUtil.h"
#include "MLog.h"

using e2e::TempRoot;

namespace {

namespace fs = std::filesystem;

// Takes the log lines (no log file exists, so the console sink gets them).
class CapturingLogger : public ConsoleLogger {
public:
    // The mutex is the same one slay takes while it empties the list. The regex drops a bracketed
    // number before the colon, so "function[120]: msg" becomes "function: msg", which is the form
    // that line() builds.
    void log(const std::string& line) override {
        std::lock_guard lock(m);
        // Line numbers are whatever they are.
        lines.push_back(std::regex_replace(line, std::regex(R"(\[\d+\]: )"), ": "));
    }
    std::mutex m;
    std::vector<std::string> lines;
};

class LaunchctlUtilTest : public ::testing::Test {
protected:
    // The shared file logger is reset before the capture is installed, so no file sink exists and
    // every line reaches the console sink, which is now the capture.
    void SetUp() override {
        FileLogger::resetSharedForTesting();
        capture = std::make_shared<CapturingLogger>();
        ConsoleLogger::shared = capture;
        record = root.path + "/launchctl.record";
        ::setenv("QEL_TOOL_ROOT", QEL_SOURCE_DIR "/Tests/Utilities/StandInTools", 1);
        ::setenv("QEL_STANDIN_RECORD", record.c_str(), 1);
        agents = root.path + "/home/Library/LaunchAgents";
        fs::create_directories(agents);
        plist = agents + "/com.kallomir.qel.QelUserAgent.plist";
    }
    void TearDown() override {
        // Flushing comes first so that queued lines land while the capture still exists; every
        // variable a test may set is then removed, including the stream ones that only the case
        // loop sets.
        MLogFlushForTesting();
        ConsoleLogger::shared.reset();
        FileLogger::resetSharedForTesting();
        for (const char* v : {"QEL_TOOL_ROOT", "QEL_STANDIN_RECORD", "QEL_STANDIN_STDOUT", "QEL_STANDIN_STDERR"})
            ::unsetenv(v);
    }
    // The default name already has its ending. std::exchange leaves the list empty, so the next
    // call starts from nothing.
    std::vector<std::string> slay(const std::string& name = "com.kallomir.qel.QelUserAgent.plist") {
        LaunchctlUtil::slayBackgroundProcess(LaunchctlUtil::BackgroundProcessType::launchAgent,
                                             foundation::UserDomainMask, name);
        MLogFlushForTesting();
        std::lock_guard lock(capture->m);
        return std::exchange(capture->lines, {});
    }
    std::string recorded() {
        std::ifstream in(record);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The message is passed with its own quotes and escapes, exactly as the log writes it.
    static std::string line(const char* function, const std::string& quotedMessage) {
        return std::string("<Main> LaunchctlUtil.cpp ") + function + ": " + quotedMessage;
    }

    TempRoot root;
    std::shared_ptr<CapturingLogger> capture;
    std::string record, agents, plist;
};

// The function names exactly as they appear in the log, before line() adds the prefix.
constexpr const char* kSlay = "slayBackgroundProcess(type:domain:plistName:)";
constexpr const char* kUnload = "unloadBackgroundProcess(type:domain:plistName:)";
constexpr const char* kResult = "processResultHandler(command:result:)";
constexpr const char* kUnregister = "unregisterBackgroundProcess(type:domain:plistName:)";

// Each case expects: the slay line, the unload line with the path, the tool's own lines, two
// unregister lines, then the case's ending. The recorded command is always "unload" with the plist
// path, whether or not a file is there, and afterwards nothing at all is left at that path, not
// even a folder with contents.
TEST_F(LaunchctlUtilTest, SlayLogsEachStepInOrder) {
    const std::string location = "file://" + plist;
    struct Case {
        const char* what;
        const char* out;
        const char* err;
        std::function<void()> prepare;
        std::vector<std::string> middle;  // the tool's lines
        std::vector<std::string> end;  // after the location line
        const char* locationEnd = "";  // a folder's URL ends with a slash
    };
    const std::vector<Case> cases = {
        {"no output, plist missing",
         nullptr,
         nullptr,
         [] {},
         {},
         {line(kUnregister,
               "\"Configuration file com.kallomir.qel.QelUserAgent.plist doesn\\'t exist in search location " +
                   location + "\"")}},
        {"output only, plist there",
         "unloaded\n",
         nullptr,
         [&] { std::ofstream(plist) << "<plist/>"; },
         {line(kResult, "\"Command launchctl has been executed. Output: unloaded\\n\"")},
         {}},
        {"error only",
         nullptr,
         "Could not find specified service\n",
         [] {},
         {line(kResult,
               "\"Command launchctl has been executed and returned error: Could not find specified service\\n\"")},
         {line(kUnregister,
               "\"Configuration file com.kallomir.qel.QelUserAgent.plist doesn\\'t exist in search location " +
                   location + "\"")}},
        {"both streams, a folder at the plist path",
         "o",
         "e",
         [&] {
             fs::create_directories(plist + "/inside");
             std::ofstream(plist + "/inside/file") << "x";
         },
         {line(kResult, "\"Command launchctl has been executed. Output: o\""),
          line(kResult, "\"Command launchctl has been executed and returned error: e\"")},
         {},
         "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A stream that is not set is removed, so the previous case's text does not carry over.
        if (c.out) ::setenv("QEL_STANDIN_STDOUT", c.out, 1);
        else ::unsetenv("QEL_STANDIN_STDOUT");
        if (c.err) ::setenv("QEL_STANDIN_STDERR", c.err, 1);
        else ::unsetenv("QEL_STANDIN_STDERR");
        fs::remove(record);
        c.prepare();
        std::vector<std::string> want = {line(kSlay, "\"\""), line(kUnload, "\"path: " + plist + "\"")};
        want.insert(want.end(), c.middle.begin(), c.middle.end());
        want.push_back(line(kUnregister, "\"\""));
        want.push_back(line(kUnregister, "\"configFileLocation: " + location + c.locationEnd + "\""));
        want.insert(want.end(), c.end.begin(), c.end.end());
        EXPECT_EQ(slay(), want);
        EXPECT_EQ(recorded(),
                  std::string(QEL_SOURCE_DIR "/Tests/Utilities/StandInTools/bin/launchctl [unload] [") + plist + "]\n");
        // symlink_status makes even a leftover dangling link count as something still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(plist)));
    }
}

// Six lines in all: slay, unload, the command's error, the empty unregister line, the location,
// and the missing-file line. The unload path gains ".plist" even though the name was given without
// it.
TEST_F(LaunchctlUtilTest, ANameWithoutEndingAndAMissingToolStillEndInTheMissingFileLine) {
    ::setenv("QEL_TOOL_ROOT", (root.path + "/no-tools").c_str(), 1);  // as on Debian: no launchctl
    auto lines = slay("com.jx.qel.Agent");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], line(kUnload, "\"path: " + agents + "/com.jx.qel.Agent.plist\""));
    // The tool that could not be started is reported as the command's error.
    EXPECT_EQ(lines[2], line(kResult,
                             "\"Command launchctl has been executed and returned error: The file "
                             "\u201claunchctl\u201d couldn\u2019t be opened because there is no such file.\""));
    // The missing-file line names the plist as the caller gave it.
    EXPECT_EQ(lines[5],
              line(kUnregister, "\"Configuration file com.jx.qel.Agent doesn\\'t exist in search location file://" +
                                    agents + "/com.jx.qel.Agent.plist\""));
}

TEST_F(LaunchctlUtilTest, ARemovalThatFailsIsLoggedAndTheFileStays) {
    // Root could remove the file despite the folder's permissions, so the test binary runs itself
    // again, filtered to this one test, as user and group 65534 with no groups. Exit status 0
    // means that run passed.
    if (::geteuid() == 0) {
        // Root may remove anything: run this case again as an unprivileged user.
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "runs as root and setpriv is missing";
        char self[4096] = {};
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        std::string command = std::string("setpriv --reuid=65534 --regid=65534 --clear-groups '") + self +
                              "' --gtest_filter=LaunchctlUtilTest.ARemovalThatFailsIsLoggedAndTheFileStays >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0)
            << "the case failed as an unprivileged user; run it as one to see why";
        return;
    }
    std::ofstream(plist) << "<plist/>";
    // With no write bit on the folder, removing the plist fails. The permissions are put back
    // before any ASSERT can return, so the temporary root can still be deleted.
    fs::permissions(agents, fs::perms::owner_read | fs::perms::owner_exec);
    auto lines = slay();
    fs::permissions(agents, fs::perms::owner_all);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], line(kUnregister, "\"configFileLocation: file://" + plist + "\""));
    const std::string head = line(kUnregister, "\"System-wide daemon unregistering failed. Reason: ");
    EXPECT_EQ(lines[4].rfind(head, 0), 0u) << lines[4];
    // The reason is the file manager's description of the failure, which names the file.
    EXPECT_NE(lines[4].find("com.kallomir.qel.QelUserAgent.plist", head.size()), std::string::npos) << lines[4];
    EXPECT_TRUE(fs::exists(plist));
}

// Both types resolve under the same home Library folder, to LaunchAgents and to LaunchDaemons.
TEST_F(LaunchctlUtilTest, PlistFoldersOfBothTypes) {
    EXPECT_EQ(LaunchctlUtil::launchdPlistsDirectory(LaunchctlUtil::BackgroundProcessType::launchAgent,
                                                    foundation::UserDomainMask)
                  ->path(),
              agents);
    EXPECT_EQ(
        LaunchctlUtil::launchdPlistsDirectory(LaunchctlUtil::BackgroundProcessType::daemon, foundation::UserDomainMask)
            ->path(),
        root.path + "/home/Library/LaunchDaemons");
}

}  // namespace
