// The tools for running the programs by hand answer --help, usage errors and missing input the
// way command-line tools do: usage on standard output and 0, usage on standard error and 2, an
// error message and 1.

#include <gtest/gtest.h>

#include "../Support/ChildProcess.h"

#include <string>

namespace {

using e2e::runShell;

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
