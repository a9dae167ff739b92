// The tools for running the programs by hand answer --help, usage errors and missing input the
// way command-line tools do: usage on standard output and 0, usage on standard error and 2, an
// error message and 1.

#include <gtest/gtest.h>

#include "../Support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

using e2e::runShell;
namespace fs = std::filesystem;

const std::string kArchive = QEL_BINARY_DIR "/Tools/Archive/qel-archive";
const std::string kScan = QEL_BINARY_DIR "/Tools/Scan/qel-scan";

// A bad archive is one line of error: the tool's name and the reason, no dump of the error.
TEST(ToolUsage, ArchiveErrorsAreOneLine) {
    struct Case {
        std::string input, command;
    } cases[] = {
        {"head -c 300 /dev/zero", "decode"},
        {"printf 'bplist00garbage'", "decode"},
        {R"(echo '{"class":"QelBannerNotification","title":"T"}')", "encode"},
    };
    for (const auto& c : cases) {
        std::string command = c.input + " | '" + kArchive + "' " + c.command + " 2>&1 >/dev/null";
        auto r = runShell(command);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_TRUE(std::regex_match(r.output, std::regex("qel-archive: [^\n]+\n"))) << command << "\n" << r.output;
        EXPECT_EQ(r.output.find("Error Domain"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("UserInfo"), std::string::npos) << r.output;
    }
}

// qel-scan's standard error: a labelled count and time; the count as it goes only on a terminal.
TEST(ToolUsage, ScanSaysWhatItFoundAndItsSizeRule) {
    auto help = runShell("'" + kScan + "' --help 2>/dev/null");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("hard\nlinks is counted again for each of them"), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("symbolic links are not followed"), std::string::npos) << help.output;

    char pattern[] = "/tmp/qel-scan-tool-XXXXXX";
    std::string root = ::mkdtemp(pattern);
    fs::create_directories(root + "/a/b");
    std::ofstream(root + "/a/one") << "12345";
    std::ofstream(root + "/a/b/two") << "123";
    // A hard link: its bytes count again.
    fs::create_hard_link(root + "/a/one", root + "/a/b/link");
    auto plain = runShell("'" + kScan + "' '" + root + "/a' 2>&1 >/dev/null");
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(std::regex_match(plain.output, std::regex("qel-scan: 4 entries scanned in [0-9]+\\.[0-9]{6} s\n")))
        << plain.output;
    auto sizes = runShell("'" + kScan + "' '" + root + "/a' 2>/dev/null");
    EXPECT_NE(sizes.output.find("\"size\":13"), std::string::npos) << "5 + 3 + 5 again for the link: " << sizes.output;
    if (auto script = runShell("command -v script"); script.status == 0) {
        // On a terminal (a pseudo-terminal from script) the line is wiped before the result.
        auto onTerminal = runShell("script -qec \"'" + kScan + "' '" + root + "/a' >/dev/null\" /dev/null");
        EXPECT_EQ(onTerminal.status, 0) << onTerminal.output;
        EXPECT_NE(onTerminal.output.find("\r\033[K"), std::string::npos) << onTerminal.output;
        EXPECT_NE(onTerminal.output.find("qel-scan: 4 entries scanned in "), std::string::npos) << onTerminal.output;
    }
    fs::remove_all(root);
}

TEST(ToolUsage, HelpUsageErrorsAndMissingInput) {
    const std::string bin = QEL_BINARY_DIR "/Tools/";
    const std::string peer = bin + "NotificationPeer/qel-notification-peer", app = bin + "MainApplication/qel-main-app",
                      archive = bin + "Archive/qel-archive";
    struct Case {
        std::string command;
        int status;
        std::string says;
    } cases[] = {
        // --help: the usage on standard output (standard error is dropped), exit 0.
        {peer + " --help 2>/dev/null", 0, "usage: qel-notification-peer"},
        {app + " --help 2>/dev/null", 0, "usage: qel-main-app"},
        {archive + " --help 2>/dev/null", 0, "usage: qel-archive"},
        // A usage error: the usage on standard error (standard output is dropped), exit 2.
        {peer + " --bogus 2>&1 >/dev/null", 2, "usage: qel-notification-peer"},
        {app + " 2>&1 >/dev/null", 2, "usage: qel-main-app"},
        {app + " --bogus 2>&1 >/dev/null", 2, "usage: qel-main-app"},
        {archive + " 2>&1 >/dev/null", 2, "usage: qel-archive"},
        {archive + " compress 2>&1 >/dev/null", 2, "usage: qel-archive"},
        // Missing input: a message, exit 1.
        {archive + " decode </dev/null 2>&1 >/dev/null", 1, "standard input is empty"},
        {archive + " encode </dev/null 2>&1 >/dev/null", 1, "standard input is empty"},
        {"QEL_MAIN_APP_LOG=/nonexistent/dir/log " + app + " comjxqelurlscheme://com.jx.qel/x 2>&1 >/dev/null", 1,
         "/nonexistent/dir/log"},
    };
    for (const auto& c : cases) {
        auto r = runShell(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.command << "\n" << r.output;
    }
}

}  // namespace
