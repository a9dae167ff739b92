// The demo's daemon part: the client installed as the main application is, set-group-ID by the
// signing tool, then an ordinary user refused root rights (a root-only file stays, their own
// file goes) and an administrator served with them.

#include <gtest/gtest.h>

#include <sstream>

#include "../Support/TrustWorld.h"

namespace {

using namespace e2e;

// The line after the first one that starts with `prompt`, and that line's own rest.
std::string answerTo(const std::string& output, const std::string& prompt, int after = 1) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prompt, 0) != 0) continue;
        for (int i = 0; i < after && std::getline(lines, line); ++i) {
        }
        return line;
    }
    return "";
}

TEST(DemoDaemonTest, TheDemoInstallsTheClientAndShowsAnOrdinaryUserRefusedRootRightsAndAnAdministratorServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "the demo's daemon part runs as root";
    if (!groupNamed("sudo")) GTEST_SKIP() << "no sudo group for the demo's administrator";
    auto run = e2e::runShell("env -u DISPLAY QEL_DEMO_BIN='" QEL_BINARY_DIR "' QEL_DEMO_WAIT=1 '" QEL_SOURCE_DIR
                             "/scripts/demo' 2>&1");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& out = run.output;
    auto daemonPart = out.find("== QelDaemon and its client");
    ASSERT_NE(daemonPart, std::string::npos) << out;
    const std::string part = out.substr(daemonPart);

    // Installed by the tool: root's, set-group-ID when a memberless group was there to use.
    EXPECT_NE(part.find("install> qel-codesign install --group "), std::string::npos) << part;
    EXPECT_NE(part.find("installed "), std::string::npos) << part;
    if (!memberlessGroup().empty()) {
        std::istringstream lines(part.substr(part.find("install> ")));
        std::string listing;
        while (std::getline(lines, listing) && listing.rfind("  -", 0) != 0) {
        }
        EXPECT_EQ(listing.rfind("  -rwxr-sr-x root:" + memberlessGroup() + " ", 0), 0u) << part;
    }
    // The ordinary user: the reply carries the permission error, the root-only file stays.
    EXPECT_NE(answerTo(part, "ordinary user> remove ").find("\"code\":513"), std::string::npos) << part;
    EXPECT_NE(part.find("root-only still there (the ordinary user's own rights do not reach it)"), std::string::npos)
        << part;
    EXPECT_NE(part.find("users-own removed (the user's own)"), std::string::npos) << part;
    // The administrator: served with root rights.
    EXPECT_NE(answerTo(part, "administrator (in sudo)> remove ").find("\"error\":null"), std::string::npos) << part;
    EXPECT_NE(part.find("root-only removed (root rights for an administrator)"), std::string::npos) << part;
    // The client tool says on standard error why it got no reply, then the demo says so.
    EXPECT_EQ(answerTo(part, "unsigned client> check", 2), "(no reply: refused)") << part;
    EXPECT_EQ(part.find("LOST"), std::string::npos) << part;
}

}  // namespace
