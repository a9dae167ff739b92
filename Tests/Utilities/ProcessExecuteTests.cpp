#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Process+Extensions.h"
#include "../Support/TempRoot.h"

namespace {

// Runs the recording stand-in of "/bin/launchctl" under QEL_TOOL_ROOT.
class ExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        record =
            std::filesystem::temp_directory_path() / ("execute-record-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A record left by an earlier crashed run would add lines to recorded().
        std::filesystem::remove(record);
        // What the tests set as they go is put back too.
        for (const char* v : {"QEL_STANDIN_STDOUT", "QEL_STANDIN_STDERR", "QEL_STANDIN_BIG", "QEL_STANDIN_HEX_STDOUT",
                              "QEL_STANDIN_STATUS", "QEL_STANDIN_LINGER"})
            environment.unset(v);
        environment.set("QEL_TOOL_ROOT", QEL_SOURCE_DIR "/Tests/Utilities/StandInTools");
        environment.set("QEL_STANDIN_RECORD", record.string());
    }
    void TearDown() override { std::filesystem::remove(record); }
    e2e::ScopedEnvironment environment;
    std::string recorded() {
        std::ifstream in(record);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path record;
};

// A stream is nullopt when the tool wrote nothing to it, and otherwise holds the text exactly as
// written, trailing line feed included. In the hex case, bytes that are not valid UTF-8 leave the
// output absent while the error stream is still read.
TEST_F(ExecuteTest, EachStreamIsAbsentWhenTheToolWroteNothingToIt) {
    struct Case {
        const char* what;
        const char* out;
        const char* err;
        const char* hex;
        std::optional<std::string> wantOut;
        std::optional<std::string> wantErr;
    };
    const std::vector<Case> cases = {
        {"nothing", nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
        {"output only", "unloaded\n", nullptr, nullptr, "unloaded\n", std::nullopt},
        {"error only, line feed kept", nullptr, "No such file\n", nullptr, std::nullopt, "No such file\n"},
        {"both", "o", "e", nullptr, "o", "e"},
        {"output not UTF-8", nullptr, "x", "\\xff\\xfe", std::nullopt, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto [name, value] : {std::pair{"QEL_STANDIN_STDOUT", c.out}, std::pair{"QEL_STANDIN_STDERR", c.err},
                                   std::pair{"QEL_STANDIN_HEX_STDOUT", c.hex}}) {
            // A null value unsets the variable, so a stream from the previous case does not leak
            // into this one.
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
        ::setenv("QEL_STANDIN_STATUS", "3", 1);  // the exit status is not looked at
        auto result = ProcessExtensions::execute(BashCommand::launchctl, std::vector<std::string>{"unload", "/p"});
        EXPECT_EQ(result.output, c.wantOut);
        EXPECT_EQ(result.errorDescription, c.wantErr);
    }
}

TEST_F(ExecuteTest, TheCommandLineIsTheToolsPathAndTheArgumentsAsGiven) {
    // Only the command lines the stand-in recorded count here, not what it wrote.
    (void)ProcessExtensions::execute(BashCommand::launchctl,
                                     std::vector<std::string>{"unload", "/a path/with spaces.plist"});
    (void)ProcessExtensions::execute(BashCommand::launchctl, std::nullopt);
    // Two calls append two lines: each argument is printed in brackets, so the path with spaces
    // stays a single argument, and with no arguments only the tool's path is printed.
    EXPECT_EQ(recorded(),
              std::string(QEL_SOURCE_DIR
                          "/Tests/Utilities/StandInTools/bin/launchctl [unload] [/a path/with spaces.plist]\n") +
                  QEL_SOURCE_DIR "/Tests/Utilities/StandInTools/bin/launchctl\n");
}

TEST_F(ExecuteTest, ATalkativeToolNeverWaitsForAReader) {
    ::setenv("QEL_STANDIN_BIG", "1048576", 1);  // far more than a pipe holds, on both streams
    auto result = ProcessExtensions::execute(BashCommand::launchctl, std::nullopt);
    ASSERT_TRUE(result.output);
    ASSERT_TRUE(result.errorDescription);
    EXPECT_EQ(result.output->size(), 1048576u);
    EXPECT_EQ(result.errorDescription->size(), 1048576u);
}

// The start failure goes into the error half, so that callers that log the error half report it.
TEST_F(ExecuteTest, AToolThatIsNotThereGivesTheStartFailureAsItsError) {
    ::setenv("QEL_TOOL_ROOT", "/nonexistent-tool-root", 1);
    // Each missing tool's error names the tool by its word, in curly quotes, and the output stays
    // absent.
    struct Case {
        BashCommand command;
        const char* error;
    };
    for (const Case& c :
         {Case{BashCommand::launchctl,
               "The file \u201claunchctl\u201d couldn\u2019t be opened because there is no such file."},
          Case{BashCommand::defaults,
               "The file \u201cdefaults\u201d couldn\u2019t be opened because there is no such file."},
          Case{BashCommand::killAll,
               "The file \u201ckillAll\u201d couldn\u2019t be opened because there is no such file."}}) {
        auto result = ProcessExtensions::execute(c.command, std::vector<std::string>{"x"});
        EXPECT_FALSE(result.output);
        EXPECT_EQ(result.errorDescription, c.error);
    }
}

TEST_F(ExecuteTest, ReturnsOnlyAfterTheToolHasExited) {
    // The stand-in writes, closes both streams, and only then, a while later, leaves its mark and exits.
    const std::string mark = record.string() + ".exited";
    ::setenv("QEL_STANDIN_LINGER", mark.c_str(), 1);
    ::setenv("QEL_STANDIN_STDOUT", "unloaded\n", 1);
    auto result = ProcessExtensions::execute(BashCommand::launchctl, std::vector<std::string>{"unload", "/p"});
    // The mark exists as soon as execute returns, so execute waited for the tool to exit and did
    // not stop when its streams closed.
    EXPECT_TRUE(std::filesystem::exists(mark));
    EXPECT_EQ(result.output, "unloaded\n");
    EXPECT_FALSE(result.errorDescription);
    std::filesystem::remove(mark);
}

// Each command has a fixed launch path and word; custom runs /bin/bash. Subcommands have words
// too, and delete_ gives "delete".
TEST(BashCommandTest, ProgramsAndWords) {
    struct Case {
        BashCommand command;
        const char* path;
        const char* word;
    };
    for (const Case& c :
         {Case{BashCommand::launchctl, "/bin/launchctl", "launchctl"},
          Case{BashCommand::killAll, "/usr/bin/killAll", "killAll"},
          Case{BashCommand::defaults, "/usr/bin/defaults", "defaults"}, Case{BashCommand::xar, "/usr/bin/xar", "xar"},
          Case{BashCommand::unzip, "/usr/bin/unzip", "unzip"}, Case{BashCommand::custom, "/bin/bash", "custom"}}) {
        EXPECT_EQ(c.command.launchPath(), c.path);
        EXPECT_EQ(c.command.word(), c.word);
    }
    EXPECT_EQ(BashCommand::word(BashCommand::Launchctl::unload), "unload");
    EXPECT_EQ(BashCommand::word(BashCommand::Defaults::delete_), "delete");
}

}  // namespace
