/*
 * Drives logging end to end: MLog and MLogF go through the logging queue to the shared FileLogger,
 * which writes dated records to the program's log file under the local support folder. With no
 * file, output goes to ConsoleLogger on standard error. Each fixture test has its own TempRoot and
 * resets the shared file logger so the file is looked up again. Helpers flush the queue, split the
 * file into records and strip the date and caller prefix. The tests cover escaping, order,
 * truncation at the size limit, behaviour at exit through LogBurst, and refusal of an unsafe file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <thread>

#include "../Support/ChildProcess.h"
#include "../Support/TempRoot.h"
#include "ConsoleLogger.h"
#include "Dispatch/Queue.h"
#include "Foundation/Error.h"
#include "FileLogger.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/URL.h"
#include "MLog.h"
#include "String+Chunks.h"

using e2e::TempRoot;

namespace fs = std::filesystem;
using namespace foundation;
using e2e::readFile;

namespace {

// Splits on line feeds only. Text after the last line feed is not returned, and the expectation
// flags it, so a record cut short on disk fails the test.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "every record ends with a line feed";
    return out;
}

// Dates are in UTC with a fixed +0000 offset.
const std::regex kDate(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000)");

// The text after the date of a record; fails when the record is not "<date>: <line>". (The date
// alone goes through the regex: long lines would overflow its recursion.)
std::string lineOf(const std::string& record) {
    // "YYYY-MM-DD HH:MM:SS +0000" is 10 + 1 + 8 + 1 + 5 = 25 characters. It is followed by ": ",
    // so the text starts at index 27.
    constexpr std::size_t kDateLength = 25;
    const bool dated = record.size() >= kDateLength + 2 && std::regex_match(record.substr(0, kDateLength), kDate) &&
                       record.compare(kDateLength, 2, ": ") == 0;
    EXPECT_TRUE(dated) << record.substr(0, 200);
    return dated ? record.substr(kDateLength + 2) : "";
}

class Logging : public ::testing::Test {
protected:
    // Resetting here makes the next log call look for the file again, so a test's createLogFile,
    // or its absence, decides whether lines are written.
    void SetUp() override {
        FileLogger::resetSharedForTesting();
        logDir = root.disk("/Library/Application Support/com.jx.qel/log");
        logPath = logDir + "/" + ProcessInfo::processName() + ".log";
    }
    // Flushing before the resets keeps lines queued by this test from reaching a sink set up for
    // the next one.
    void TearDown() override {
        MLogFlushForTesting();
        ConsoleLogger::shared.reset();
        FileLogger::resetSharedForTesting();
    }
    // Mode 0644 leaves write access to the owner alone, as the logger requires. A nonzero size
    // grows the file with resize_file, so truncation tests need not write megabytes of records.
    void createLogFile(std::uintmax_t size = 0) {
        fs::create_directories(logDir);
        std::ofstream(logPath).close();
        ::chmod(logPath.c_str(), 0644);
        if (size) fs::resize_file(logPath, size);
    }
    // What the first log call says on standard error, which goes to a file meanwhile.
    std::string standardErrorOfFirstCall() {
        const std::string capture = root.path + "/stderr.txt";
        // stderr is swapped with dup/dup2 and restored afterwards. Two calls show whether a
        // refusal is printed only once. The flush comes before the restore so queued output still
        // lands in the capture.
        int saved = dup(STDERR_FILENO);
        FILE* f = std::fopen(capture.c_str(), "w");
        dup2(fileno(f), STDERR_FILENO);
        MLog("first", "f()");
        MLog("second", "f()");
        MLogFlushForTesting();
        dup2(saved, STDERR_FILENO);
        close(saved);
        std::fclose(f);
        return readFile(capture);
    }
    std::vector<std::string> records() {
        // The flush waits for queued lines, so the file holds every record logged so far.
        MLogFlushForTesting();
        return linesOf(readFile(logPath));
    }
    // What follows the prefix "<...> file function[line]: " in each record.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& record : records()) {
            const std::string l = lineOf(record);
            // The prefix ends at the first "]: " after the line number; a record without one
            // yields an empty message.
            const std::size_t at = l.find("]: ");
            EXPECT_NE(at, std::string::npos) << l;
            out.push_back(at == std::string::npos ? "" : l.substr(at + 3));
        }
        return out;
    }
    TempRoot root;
    std::string logDir, logPath;
};

}  // namespace

TEST_F(Logging, TheLogFileIsFoundThroughTheLocalSupportFolder) {
    // Platform form, without the temporary root that fileSystemPath adds.
    EXPECT_EQ(FileLogger::logFileURL()->path(),
              "/Library/Application Support/com.jx.qel/log/" + ProcessInfo::processName() + ".log");
    EXPECT_EQ(loggingQueue()->label(), "com.jx.qel.Logger.loggingQueue");
}

TEST_F(Logging, ValueFormWritesTheDebugFormOfTheMessage) {
    createLogFile();
    // line is the number of the first MLog. The next MLog is line + 1, and the third is line + 3
    // because a declaration sits between them.
    const int line = __LINE__ + 1;
    MLog("say \"hi\"", "setup()");
    MLog(std::string(), "isFirstRun");
    std::string tabbed = "a\tb";
    MLog(tabbed, "remove(filesURLs:)");
    auto r = records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(lineOf(r[0]), "<Main> LoggingTests.cpp setup()[" + std::to_string(line) + "]: \"say \\\"hi\\\"\"");
    EXPECT_EQ(lineOf(r[1]), "<Main> LoggingTests.cpp isFirstRun[" + std::to_string(line + 1) + "]: \"\"");
    EXPECT_EQ(lineOf(r[2]), "<Main> LoggingTests.cpp remove(filesURLs:)[" + std::to_string(line + 3) + "]: \"a\\tb\"");
}

TEST_F(Logging, ValueFormEscapesWhatTheDebugFormEscapes) {
    createLogFile();
    struct Case {
        std::string text, written;
    };
    const Case cases[] = {
        {"plain text, no escapes", "\"plain text, no escapes\""},
        {"it's", "\"it\\'s\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"bell\x07", "\"bell\\u{7}\""},
        {"del\x7f", "\"del\\u{7f}\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
    };
    for (const auto& c : cases) MLog(c.text, "f()");
    auto m = messages();
    ASSERT_EQ(m.size(), std::size(cases));
    for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i], cases[i].written) << i;
}

TEST_F(Logging, ValueFormEvaluatesTheMessageOnceEvenWithoutASink) {
    // No log file exists, so there is no sink, yet the argument expression must still run exactly
    // once.
    int calls = 0;
    auto message = [&] {
        ++calls;
        return std::string("x");
    };
    MLog(message(), "f()");
    EXPECT_EQ(calls, 1);
}

TEST_F(Logging, FormatFormSubstitutesObjectsUnquoted) {
    createLogFile();
    auto url = URL::fileURLWithPath("/Library/Application Support/com.jx.qel/com.jx.qel.socket", false);
    const int line = __LINE__ + 1;
    // %@ writes objects without quotes, and a URL prints as its percent-encoded absolute string.
    MLogF("setup()", "%@ then %@", str("first"), url);
    MLogF("QelDaemon", "started %@ version:%@", std::string("QelDaemon"), std::string("1.0.226"));
    auto r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(lineOf(r[0]), "<Main> LoggingTests.cpp setup()[" + std::to_string(line) +
                                "]: first then file:///Library/Application%20Support/com.jx.qel/com.jx.qel.socket");
    EXPECT_EQ(lineOf(r[1]),
              "<Main> LoggingTests.cpp QelDaemon[" + std::to_string(line + 1) + "]: started QelDaemon version:1.0.226");
}

TEST_F(Logging, OtherThreadsAreMarkedBGAndKeepTheirOrder) {
    createLogFile();
    auto worker = [](int id) {
        for (int i = 0; i < 200; ++i) MLogF("work()", "%d %d", id, i);
    };
    std::thread a(worker, 1), b(worker, 2);
    a.join();
    b.join();
    auto r = records();
    ASSERT_EQ(r.size(), 400u);
    // next is indexed by thread id 1 and 2. The two threads may interleave in any way, but each
    // thread's numbers must run in order from 0. Lines from threads other than main carry <BG>.
    int next[3] = {0, 0, 0};
    const std::regex bg(R"(<BG> LoggingTests\.cpp work\(\)\[\d+\]: (\d) (\d+))");
    for (const auto& rec : r) {
        std::smatch m;
        std::string l = lineOf(rec);
        ASSERT_TRUE(std::regex_match(l, m, bg)) << l;
        int id = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[id]++);
    }
}

TEST_F(Logging, FileNamesComeFromTheCallersPathReadAsAURLString) {
    const std::pair<const char*, const char*> cases[] = {
        {"/work/qel/Applications/QelDaemon/main.cpp", "main.cpp"},
        {"Sources/FileManager+Extensions.cpp", "FileManager+Extensions.cpp"},
        {"/work/my projects/main.cpp", "Unknown file"},
        {"", "Unknown file"},
        {"/work/%zz/main.cpp", "Unknown file"},
    };
    // The caller's path is parsed as a URL string. A space, an empty path or a bad percent escape
    // falls back to Unknown file, while + is accepted.
    for (const auto& [path, name] : cases) EXPECT_EQ(MLogFileName(path), name) << path;
    createLogFile();
    MLogValue("m", "/work/my projects/main.cpp", "setup()", 7);
    auto r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(lineOf(r[0]), "<Main> Unknown file setup()[7]: \"m\"");
}

TEST_F(Logging, WithoutTheFileNothingIsWrittenAnywhere) {
    MLog("dropped", "setup()");
    MLogFlushForTesting();
    // The first call found no file, so no sink exists and not even the log folder was created.
    EXPECT_EQ(FileLogger::sharedLogger(), nullptr);
    EXPECT_FALSE(fs::exists(root.disk("/Library")));
    // A file created after the first call is not used until the next start.
    createLogFile();
    MLog("still dropped", "setup()");
    EXPECT_TRUE(records().empty());
}

TEST_F(Logging, AFolderInPlaceOfTheFileLeavesTheSinkOff) {
    fs::create_directories(logPath);
    MLog("dropped", "setup()");
    MLogFlushForTesting();
    EXPECT_EQ(FileLogger::sharedLogger(), nullptr);
    EXPECT_TRUE(fs::is_empty(logPath));
}

TEST_F(Logging, AFileRemovedWhileRunningKeepsReceivingLines) {
    createLogFile();
    const std::string keep = root.path + "/kept-link.log";
    MLog("before", "f()");
    MLogFlushForTesting();
    // The first line made the sink open the file. The hard link keeps that file reachable once its
    // name is removed, and the sink goes on writing to it.
    fs::create_hard_link(logPath, keep);
    fs::remove(logPath);
    MLog("after", "f()");
    MLogFlushForTesting();
    auto r = linesOf(readFile(keep));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(lineOf(r[1]).find("\"after\""), std::string::npos);
    EXPECT_FALSE(fs::exists(logPath)) << "the file is never created again";
}

TEST_F(Logging, TruncatesOnlyOncePastTheLimit) {
    struct Case {
        std::uintmax_t size;
        bool emptied;
    };
    // 52428800 bytes is the limit. A file of exactly that size is appended to, so the new record
    // starts at the old size. One byte more empties the file first, leaving just that record. Each
    // case resets the logger so its file is looked up again.
    for (Case c : {Case{52428800, false}, Case{52428801, true}}) {
        FileLogger::resetSharedForTesting();
        createLogFile(c.size);
        MLog("next", "f()");
        MLogFlushForTesting();
        auto size = fs::file_size(logPath);
        if (c.emptied) {
            auto r = linesOf(readFile(logPath));
            ASSERT_EQ(r.size(), 1u);
            EXPECT_NE(lineOf(r[0]).find("\"next\""), std::string::npos);
        } else {
            EXPECT_GT(size, c.size);
            std::ifstream in(logPath, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(c.size));
            std::string tail(std::istreambuf_iterator<char>(in), {});
            // The tail ends with the record's line feed, which is cut off before lineOf checks the
            // date.
            EXPECT_NE(lineOf(tail.substr(0, tail.size() - 1)).find("\"next\""), std::string::npos);
        }
        fs::remove(logPath);
    }
}

TEST_F(Logging, EveryRecordIsOneLineWhateverItsTextsHold) {
    createLogFile();
    struct Case {
        std::string argument, written;
    };
    // The %@ argument is written unquoted, but every line break, NUL and other control, including
    // multi-byte ones, is escaped, so the forged date in the first case stays inside one record.
    // Unlike the value form, backslashes and quotes are left as they are.
    const Case cases[] = {
        {"x\n2026-01-01 00:00:00 +0000: <Main> Forged.cpp f()[1]: forged",
         "x\\n2026-01-01 00:00:00 +0000: <Main> Forged.cpp f()[1]: forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("nul\0here", 8), "nul\\0here"},
        {"esc\x1b[2Jdel\x7f", "esc\\u{1b}[2Jdel\\u{7f}"},
        {"vt\x0b"
         "ff\x0c"
         "fs\x1c",
         "vt\\u{b}ff\\u{c}fs\\u{1c}"},
        {"nel\xc2\x85"
         "c1\xc2\x9f",
         "nel\\u{85}c1\\u{9f}"},
        {"ls\xe2\x80\xa8"
         "ps\xe2\x80\xa9",
         "ls\\u{2028}ps\\u{2029}"},
        // Printable text outside ASCII stays as it is; broken UTF-8 still cannot hide a control.
        {"caf\xc3\xa9 \xc2\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xc2\xa9 \xe2\x80\xa6"},
        {"\xe0\xc2\x85!", "\xef\xbf\xbd\\u{85}!"},
        {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
    };
    for (const auto& c : cases) MLogF("f()", "got %@", c.argument);
    auto m = messages();
    ASSERT_EQ(m.size(), std::size(cases));
    for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i], "got " + cases[i].written) << i;
}

TEST_F(Logging, ErrorDescriptionsFunctionTextsAndValuesStayOnTheirLine) {
    createLogFile();
    auto info = std::make_shared<Dictionary>(
        Dictionary::Map{{"NSFilePath", str("/x/keep")}, {"NSLocalizedDescription", str("gone")}});
    const int line = __LINE__ + 1;
    // The error description spans several lines; each line feed is written as \n, keeping the
    // whole description in one record.
    MLogF("remove(filesURLs:)", "error:%@", Error::make("NSCocoaErrorDomain", 4, info));
    MLogF("f()\nforged()", "%@", "m");
    // The function name with a line feed and this value are escaped the same way. The call spans
    // two source lines and is reported with its first, line + 2.
    MLog(std::string("a\xe2\x80\xa8"
                     "b\n"),
         "g()");
    auto r = records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(lineOf(r[0]),
              "<Main> LoggingTests.cpp remove(filesURLs:)[" + std::to_string(line) +
                  "]: error:Error Domain=NSCocoaErrorDomain Code=4 \"gone\" UserInfo={\\n    NSFilePath = "
                  "/x/keep;\\n    NSLocalizedDescription = gone;\\n}");
    EXPECT_EQ(lineOf(r[1]), "<Main> LoggingTests.cpp f()\\nforged()[" + std::to_string(line + 1) + "]: m");
    EXPECT_EQ(lineOf(r[2]), "<Main> LoggingTests.cpp g()[" + std::to_string(line + 2) + "]: \"a\\u{2028}b\\n\"");
}

TEST_F(Logging, LongLinesAndBurstsArriveWholeAndInOrder) {
    createLogFile();
    // Lines around and far beyond the sizes a writer might cut its buffers at, between short ones.
    const std::size_t lengths[] = {10, 65000, 10, 65536, 70000, 1, 300000, 10};
    const auto fill = [](std::size_t i) { return static_cast<char>('a' + i); };
    for (std::size_t i = 0; i < std::size(lengths); ++i)
        MLogF("f()", "%d %@", static_cast<int>(i), std::string(lengths[i], fill(i)));
    const int line = __LINE__ + 1;
    // The 30000 lines come from one thread and must arrive in call order. ASSERT in the check loop
    // stops at the first mismatch instead of reporting thousands.
    for (int i = 0; i < 30000; ++i) MLogF("burst()", "%d", i);
    auto r = records();
    ASSERT_EQ(r.size(), std::size(lengths) + 30000);
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        const std::string l = lineOf(r[i]);
        EXPECT_TRUE(hasSuffix(l, "]: " + std::to_string(i) + " " + std::string(lengths[i], fill(i)))) << i;
    }
    for (int i = 0; i < 30000; ++i) {
        const std::string l = lineOf(r[std::size(lengths) + static_cast<std::size_t>(i)]);
        ASSERT_EQ(l, "<Main> LoggingTests.cpp burst()[" + std::to_string(line) + "]: " + std::to_string(i));
    }
}

TEST_F(Logging, TheLimitHoldsBeforeEachRecordOfABatch) {
    // At exactly the limit nothing is emptied; the record after the first one passes it empties
    // the file, and the records after that follow it.
    createLogFile(52428800);
    // The reads below follow without a flush, so logLines and log must have written before they
    // return.
    auto sink = FileLogger::sharedLogger();
    ASSERT_NE(sink, nullptr);
    const std::string_view lines[] = {"first", "second", "third"};
    sink->logLines(lines);
    auto r = linesOf(readFile(logPath));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(lineOf(r[0]), "second");
    EXPECT_EQ(lineOf(r[1]), "third");
    // The file is now far below the limit, so this record is simply appended.
    sink->log("fourth");
    r = linesOf(readFile(logPath));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(lineOf(r[2]), "fourth");
}

TEST_F(Logging, LinesStillWaitingWhenAProgramReturnsFromMainAreWritten) {
    const std::string dir = root.disk("/Library/Application Support/com.jx.qel/log");
    fs::create_directories(dir);
    const std::string log = dir + "/LogBurst.log";
    std::ofstream(log).close();
    // QEL_BINARY_DIR is where the build put LogBurst. The program logs 200000 lines while its
    // queue is held and returns from main at once, so every line here was written while it was
    // exiting.
    const std::string program = std::string(QEL_BINARY_DIR) + "/Tests/Logging/LogBurst";
    // Without the leak check the sanitizers would make the exit slow enough for any writer.
    ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + program + " 200000").c_str()), 0);
    auto r = linesOf(readFile(log));
    ASSERT_EQ(r.size(), 200000u);
    EXPECT_TRUE(lineOf(r.front()).starts_with("<Main> LogBurst.cpp burst()[") && hasSuffix(r.front(), "]: 0"))
        << r.front();
    EXPECT_TRUE(hasSuffix(r.back(), "]: 199999")) << r.back();
}

// A sink that takes a quarter of a millisecond a line: the backlog at exit takes longer than the
// few seconds given to a sink that has stopped, but lines keep going through, so the program
// waits for all.
// One that never finishes a line still lets the program end.
TEST_F(Logging, AProgramEndsOnceItsBacklogIsWrittenOrItsSinkStopsGoing) {
    const std::string program = std::string(QEL_BINARY_DIR) + "/Tests/Logging/LogBurst";
    // The slow case queues 28000 lines at 250 microseconds each, about 7 seconds of writing, and
    // all must arrive. The stuck sink writes none, yet the program must still exit with 0; a kill
    // by timeout would make system return nonzero.
    struct Case {
        const char* name;
        int count, microseconds;
        int written;
    } cases[] = {{"slow sink", 28000, 250, 28000}, {"sink that never finishes a line", 10, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = root.path + "/" + std::to_string(c.microseconds) + ".txt";
        // The bound only keeps a hung program from holding the test; it is not the one tested.
        const std::string command = "ASAN_OPTIONS=detect_leaks=0 timeout -s KILL 240 " + program + " " +
                                    std::to_string(c.count) + " " + std::to_string(c.microseconds) + " " + out;
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto r = linesOf(readFile(out));
        ASSERT_EQ(r.size(), std::size_t(c.written));
        for (int i = 0; i < c.written; ++i)
            ASSERT_TRUE(hasSuffix(r[std::size_t(i)], "]: " + std::to_string(i))) << r[std::size_t(i)];
    }
}

// chunks cuts text into pieces of at most length user-perceived characters, never splitting one.
// Empty text gives no pieces, and three three-byte characters with length 2 give pieces of two and
// one.
TEST(Chunks, CountUserPerceivedCharacters) {
    const std::string e = "e\xcc\x81";  // e + combining acute: one character, three bytes
    struct Case {
        std::string text;
        std::size_t length;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"", 3, {}},         {"abc", 1, {"a", "b", "c"}}, {"abcd", 3, {"abc", "d"}},
        {"abc", 5, {"abc"}}, {e + e + e, 2, {e + e, e}},
    };
    for (const auto& c : cases) EXPECT_EQ(chunks(c.text, c.length), c.pieces) << c.text;
}

TEST_F(Logging, ConsoleLoggerWritesPiecesOfAtMost1024Characters) {
    ConsoleLogger::shared = std::make_shared<ConsoleLogger>();
    const std::string e = "e\xcc\x81";
    std::string line;
    // 2500 characters in pieces of 1024 give 1024, 1024 and 2500 - 2048 = 452. The empty line
    // writes no entry, so the four entries are three pieces plus the MLog line.
    for (int i = 0; i < 2500; ++i) line += e;
    const std::string capture = root.path + "/stderr.txt";
    int saved = dup(STDERR_FILENO);
    FILE* f = std::fopen(capture.c_str(), "w");
    dup2(fileno(f), STDERR_FILENO);
    ConsoleLogger::shared->log(line);
    ConsoleLogger::shared->log("");
    // With no log file, MLog takes the console sink.
    MLog("to console", "f()");
    MLogFlushForTesting();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(f);
    auto entries = linesOf(readFile(capture));
    ASSERT_EQ(entries.size(), 4u);
    const std::size_t lengths[] = {1024, 1024, 452};
    for (int i = 0; i < 3; ++i) {
        // Each console entry is a prefix ending in "] " followed by the piece.
        auto space = entries[static_cast<std::size_t>(i)].find("] ");
        ASSERT_NE(space, std::string::npos);
        EXPECT_EQ(entries[static_cast<std::size_t>(i)].substr(space + 2), [&] {
            std::string s;
            for (std::size_t k = 0; k < lengths[i]; ++k) s += e;
            return s;
        }());
    }
    EXPECT_NE(entries[3].find("<Main> LoggingTests.cpp f()["), std::string::npos);
    EXPECT_NE(entries[3].find("]: \"to console\""), std::string::npos);
}

// The log file is written with the program's own rights (root's, for the daemon): only a
// regular file of the program's own user that nobody else can write is taken, so that another
// user cannot have the program append to, or empty, a file of their choosing.
TEST_F(Logging, OnlyARegularFileOfTheProgramsOwnThatOnlyItCanWriteIsEverWritten) {
    const std::string secret = root.path + "/secret";
    const std::string big = root.path + "/big";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"a link to a file only root may write", [&] { fs::create_symlink(secret, logPath); }, "it is a link"},
        {"a link to a file past the size limit", [&] { fs::create_symlink(big, logPath); }, "it is a link"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(logPath.c_str(), 0600), 0); }, "it is not a regular file"},
        {"a file its group can write",
         [&] {
             createLogFile();
             ::chmod(logPath.c_str(), 0620);
         },
         "others can write to it"},
        {"a file of another user",
         [&] {
             createLogFile();
             // chown to a user other than the owner needs root, which is why the test skips when
             // not root.
             ASSERT_EQ(::chown(logPath.c_str(), 65534, 65534), 0);
         },
         ::geteuid() == 0 ? "it does not belong to root" : "it belongs to another user"},
        {"a second name of another file",
         [&] {
             std::ofstream(secret + ".2") << "x";
             ::chmod((secret + ".2").c_str(), 0600);
             // Both names lead to one file, so its link count is above one.
             fs::create_hard_link(secret + ".2", logPath);
         },
         "it has other names (hard links)"},
        {"a folder on the way linked by another user",
         [&] {
             // The log folder becomes a link, owned by another user, to the real folder, where a
             // correct log file sits. Only the ownership of the link on the way is wrong.
             fs::rename(logDir, logDir + ".real");
             fs::create_directory_symlink(logDir + ".real", logDir);
             ASSERT_EQ(::lchown(logDir.c_str(), 65534, 65534), 0);
             std::ofstream(logDir + ".real/" + ProcessInfo::processName() + ".log").close();
         },
         "a link that not only root could have made"},
    };
    // The cases are built before this check, but each make lambda only runs inside the loop.
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root to make";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileLogger::resetSharedForTesting();
        // Each case starts from a fresh folder, with the previous case's renamed folder removed,
        // so no earlier link or FIFO is left behind.
        fs::remove_all(logDir);
        fs::remove_all(logDir + ".real");
        fs::create_directories(logDir);
        // secret is readable and writable only by its owner, and big is one byte past the limit.
        // Both must come through untouched.
        std::ofstream(secret) << "root only\n";
        ::chmod(secret.c_str(), 0600);
        std::ofstream(big).close();
        fs::resize_file(big, 52428801);
        c.make();
        // Two log calls are made, and the refusal must be printed only once, on the first.
        const std::string said = standardErrorOfFirstCall();
        EXPECT_EQ(FileLogger::sharedLogger(), nullptr);
        EXPECT_EQ(readFile(secret), "root only\n");
        EXPECT_EQ(fs::file_size(big), 52428801u);
        // Said once, on standard error, however many lines follow.
        auto lines = linesOf(said);
        ASSERT_EQ(lines.size(), 1u) << said;
        EXPECT_NE(lines[0].find(": the log file /Library/Application Support/com.jx.qel/log/" +
                                ProcessInfo::processName() + ".log is not used: "),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
        fs::remove_all(logDir + ".real");
    }
    // Nothing there, or a folder: off without a word, as before.
    for (bool folder : {false, true}) {
        FileLogger::resetSharedForTesting();
        fs::remove_all(logDir);
        if (folder) fs::create_directories(logPath);
        EXPECT_EQ(standardErrorOfFirstCall(), "");
    }
    // A file that is right is taken.
    FileLogger::resetSharedForTesting();
    fs::remove_all(logDir);
    createLogFile();
    EXPECT_EQ(standardErrorOfFirstCall(), "");
    // The correct file is taken and receives both records from standardErrorOfFirstCall.
    EXPECT_EQ(records().size(), 2u);
}
