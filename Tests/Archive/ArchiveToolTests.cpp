/*
 * Runs the built qel-archive tool through a shell to check that encode piped into decode
 * reproduces a record, and that bad input exits with status 1 and writes nothing to standard
 * output.
 */
#include <gtest/gtest.h>

#include "../Support/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

const std::string kTool = std::string(QEL_BINARY_DIR) + "/Tools/Archive/qel-archive";

using e2e::runShell;

// Writes the JSON to a file named with the process id, pipes it through encode and decode, and
// removes the file. The decoded output comes back with keys sorted, a missing "priority" filled in
// as 0, and {"custom":"checked"} reduced to "checked".
std::string roundTrip(const std::string& json) {
    std::string path = std::string(QEL_BINARY_DIR) + "/tool-input." + std::to_string(getpid()) + ".json";
    std::ofstream(path) << json;
    auto r = runShell("'" + kTool + "' encode < '" + path + "' | '" + kTool + "' decode");
    std::remove(path.c_str());
    EXPECT_EQ(r.status, 0) << json;
    return r.output;
}

TEST(ArchiveTool, EncodesAndDecodesRecords) {
    EXPECT_EQ(
        roundTrip(
            R"({"class":"QelAlertNotification","identifier":"n4","type":8,"title":"T","inforamtiveText":"B","closeButtonTitle":"Close"})"),
        "{\"class\":\"QelAlertNotification\",\"closeButtonTitle\":\"Close\",\"identifier\":\"n4\",\"inforamtiveText\":"
        "\"B\","
        "\"priority\":0,\"title\":\"T\",\"type\":8}\n");
    EXPECT_EQ(
        roundTrip(
            R"({"class":"GAEvent","category":"app","action":"alert_Cancel","label":"n1","value":{"custom":"checked"}})"),
        "{\"action\":\"alert_Cancel\",\"category\":\"app\",\"class\":\"GAEvent\",\"label\":\"n1\",\"value\":"
        "\"checked\"}\n");
}

// The inputs are text that is not JSON, a GAEvent whose action is "Alert_Cancel", a banner with
// only a title, and 300 zero bytes given to decode. %s becomes the tool path, and stderr is
// discarded.
TEST(ArchiveTool, RefusesBadInputWithAnError) {
    const char* cases[] = {
        "echo 'not json' | '%s' encode",
        "echo '{\"class\":\"GAEvent\",\"category\":\"app\",\"action\":\"Alert_Cancel\"}' | '%s' encode",
        "echo '{\"class\":\"QelBannerNotification\",\"title\":\"T\"}' | '%s' encode",
        "head -c 300 /dev/zero | '%s' decode",
    };
    for (const char* c : cases) {
        char command[512];
        std::snprintf(command, sizeof command, c, kTool.c_str());
        auto r = runShell(std::string(command) + " 2>/dev/null");
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.output, "") << command;
    }
}

}  // namespace
