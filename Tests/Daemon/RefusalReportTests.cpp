// The daemon says why it refuses, also without a log file, and says what it counted when it
// stops; a stopped daemon leaves no socket behind.

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "../Support/TrustWorld.h"

#include "Security/Requirement.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

const std::string kRequirementPath = "/Library/Preferences/com.jx.qel.QelDaemon.plist";
const std::string kUnusable = "client requirement " + kRequirementPath + " unusable, no client will be accepted: ";

// A daemon in this process's environment, with a log file or without, its requirement spoilt
// as `requirement` says.
WorldOptions daemonSetup(bool logFile, const std::string& requirement) {
    WorldOptions options;
    options.inheritEnvironment = true;
    options.spoilRequirement = requirement;
    if (!logFile) options.prepareLog = [](const std::string&) {};
    return options;
}

TEST(RefusalReportTest, AnUnusableRequirementIsSaidOnceOnStandardErrorWhenThereIsNoLogFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
    struct Case {
        std::string requirement;
        bool logFile;
    } cases[] = {{"missing", false}, {"link", false}, {"writable", false}, {"malformed", false}, {"writable", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requirement + (c.logFile ? " with a log file" : ""));
        TrustWorld daemon(daemonSetup(c.logFile, c.requirement));
        auto read = security::Requirement::readFromFile(daemon.platform + kRequirementPath, 0);
        ASSERT_FALSE(read);
        const std::string why = read.error()->localizedDescription();
        ASSERT_TRUE(daemon.startDaemon());
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(refusedConnection(daemon.socketPath()));
        EXPECT_EQ(daemon.stopDaemon(SIGTERM), 0);
        const std::string errors = daemon.daemonErrors();
        if (c.logFile) {
            // The log has it; standard error stays as it was.
            EXPECT_NE(daemon.log().find(kUnusable + why), std::string::npos) << daemon.log();
            EXPECT_EQ(errors.find("QelDaemon: "), std::string::npos) << errors;
            continue;
        }
        EXPECT_EQ(count(errors, kUnusable), 1u) << errors;
        EXPECT_NE(errors.find("QelDaemon: " + kUnusable + why + "\n"), std::string::npos) << errors;
        // Each refused client too, with the reason.
        EXPECT_EQ(count(errors, "QelDaemon: refused connection from process "), 2u) << errors;
        EXPECT_EQ(count(errors, "(uid 0): no usable client requirement (" + why + ")\n"), 2u) << errors;
    }
}

TEST(RefusalReportTest, AStoppingDaemonSaysWhatItCountedAndTakesItsSocketWithIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
    struct Case {
        int signal;
        bool logFile;
    } cases[] = {{SIGTERM, true}, {SIGINT, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.signal == SIGTERM ? "SIGTERM" : "SIGINT") + (c.logFile ? " with a log file" : ""));
        TrustWorld daemon(daemonSetup(c.logFile, ""));
        ASSERT_TRUE(daemon.startDaemon());
        // The first refusals of the interval in full, three more only counted.
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(refusedConnection(daemon.socketPath()));
        EXPECT_EQ(daemon.stopDaemon(c.signal), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(daemon.socketPath())));
        const std::string counted = "refused 3 more connections from uid 0 in the last 60 s";
        const std::string errors = daemon.daemonErrors();
        if (c.logFile) {
            EXPECT_EQ(count(daemon.log(), counted), 1u) << daemon.log();
            EXPECT_EQ(errors.find("QelDaemon: "), std::string::npos) << errors;
        } else {
            EXPECT_EQ(count(errors, "QelDaemon: " + counted + "\n"), 1u) << errors;
            EXPECT_EQ(count(errors, "QelDaemon: refused connection from process "), 5u) << errors;
        }
    }
}

}  // namespace
