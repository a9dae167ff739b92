// qel-scan: one JSON line per root, options checked.
#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "TestTree.h"

namespace {

// Built from the build directory given at compile time; each test skips when no file exists there.
const std::string kTool = std::string(QEL_BINARY_DIR) + "/Tools/Scan/qel-scan";

// Standard output and exit status of the tool; standard error is dropped unless `redirect` says
// where it goes.
std::pair<std::string, int> runTool(const std::string& arguments, const std::string& redirect = "2>/dev/null") {
    std::string output;
    // The command goes through the shell, so roots are quoted by the callers. The redirect comes
    // last, so "2>&1 >/dev/null" first joins standard error to the pipe and then discards standard
    // output; in the other order both would be lost.
    FILE* pipe = ::popen((kTool + " " + arguments + " " + redirect).c_str(), "r");
    // With no pipe the status is -1, which no test expects.
    if (!pipe) return {"", -1};
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    int status = ::pclose(pipe);
    // pclose returns a wait status; a tool killed by a signal counts as -1.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

TEST(ScanTool, PrintsOneLinePerRootWithTheScannersCount) {
    if (!std::filesystem::exists(kTool)) GTEST_SKIP() << "qel-scan is not built";
    TestTree tree;
    tree.file("a/one", 10);
    tree.file("a/sub/two", 20);
    tree.file("b/three", 5);
    // The second root carries a trailing slash, yet its expected path below has none.
    auto [output, status] = runTool("--threads 2 --scan-amount 1 '" + tree.path("a") + "' '" + tree.path("b") + "/'");
    ASSERT_EQ(status, 0);
    std::istringstream lines(output);
    std::vector<nlohmann::json> parsed;
    for (std::string line; std::getline(lines, line);) parsed.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0]["path"], tree.path("a"));
    EXPECT_EQ(parsed[0]["size"], 30);
    // Two children, the file "one" and the folder "sub"; sizes roll up as 10 + 20 = 30.
    EXPECT_EQ(parsed[0]["children"], 2);
    EXPECT_EQ(parsed[0]["progress"], 4);
    EXPECT_EQ(parsed[1]["path"], tree.path("b"));
    EXPECT_EQ(parsed[1]["size"], 5);
    EXPECT_EQ(parsed[1]["progress"], 4);
    // Checks the key order on the wire: "path" is the first key of the first line.
    EXPECT_EQ(output.substr(0, 9), "{\"path\":\"");
}

TEST(ScanTool, RefusesBadArguments) {
    if (!std::filesystem::exists(kTool)) GTEST_SKIP() << "qel-scan is not built";
    // No root, zero threads, a non-numeric amount, an option with no value and an unknown option
    // each give status 2.
    for (const char* arguments : {"", "--threads 0 /tmp", "--scan-amount x /tmp", "--threads", "--bogus /tmp"})
        EXPECT_EQ(runTool(arguments).second, 2) << arguments;
}

TEST(ScanTool, ExitStatusAndMessages) {
    if (!std::filesystem::exists(kTool)) GTEST_SKIP() << "qel-scan is not built";
    const std::string usage = "usage: qel-scan [--threads N] [--scan-amount N] ROOT...\n";
    for (const char* help : {"--help", "-h"}) {
        auto [text, status] = runTool(help);
        EXPECT_EQ(status, 0);
        // rfind with position 0 returns 0 only when the text starts with the usage line.
        EXPECT_EQ(text.rfind(usage, 0), 0u) << text;
    }
    // A usage error: the reason and the usage on standard error, status 2.
    EXPECT_EQ(runTool("--bogus /tmp", "2>&1 >/dev/null"),
              (std::pair<std::string, int>{"qel-scan: unknown option --bogus\n" + usage, 2}));
    EXPECT_EQ(runTool("", "2>&1 >/dev/null"), (std::pair<std::string, int>{"qel-scan: no root given\n" + usage, 2}));
    // A missing root: a message naming it, status 1, and nothing on standard output.
    EXPECT_EQ(runTool("/nonexistent", "2>&1 >/dev/null"),
              (std::pair<std::string, int>{"qel-scan: /nonexistent: No such file or directory\n", 1}));
    // A missing root prints nothing on standard output, not even an empty object.
    EXPECT_EQ(runTool("/nonexistent").first, "");
    // The other roots are still scanned.
    TestTree tree;
    tree.file("a/one", 10);
    // json::parse of the whole output works only if exactly one line was printed, so the missing
    // root adds nothing.
    auto [output, status] = runTool("/nonexistent '" + tree.path("a") + "'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(nlohmann::json::parse(output)["size"], 10);
}
