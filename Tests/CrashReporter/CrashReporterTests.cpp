/*
 * Tests the crash reporter by crashing child processes with gtest death tests and then reading the
 * report each child leaves under a temporary HOME. The fixture points HOME at a fresh temporary
 * folder before each test, and report() checks that the folder holds exactly one report with the
 * expected file name. Each child calls start() before crashing, so the signal handlers never run
 * in the test process itself. Expected exits depend on whether AddressSanitizer is built in,
 * because it takes over some signals.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <fstream>
#include <sstream>

#include "../Support/TempRoot.h"
#include "CrashReporter/CrashReporter.h"
#include "Dispatch/Queue.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

class CrashReporterTest : public ::testing::Test {
protected:
    // Runs before every test, so the children forked by EXPECT_EXIT write their reports into this
    // test's temporary folder.
    void SetUp() override {
        // Forked children (no threads here) keep this test's HOME.
        GTEST_FLAG_SET(death_test_style, "fast");
        environment_.set("HOME", home_);
    }

    fs::path folder() const { return home_ / "Library/Logs/DiagnosticReports"; }

    // The one report in the folder.
    std::string report() const {
        std::vector<fs::path> found;
        if (fs::exists(folder())) {
            for (auto& e : fs::directory_iterator(folder())) found.push_back(e.path());
        }
        // Each test empties the folder or starts from a fresh HOME, so more than one file means a
        // single crash wrote several reports.
        EXPECT_EQ(found.size(), 1u);
        if (found.empty()) return "";
        EXPECT_TRUE(std::regex_match(found[0].filename().string(),
                                     std::regex("QelTestProgram-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\\.crash")))
            << found[0];
        std::ifstream in(found[0]);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    e2e::TempDir folder_{"qel-crash"};
    e2e::ScopedEnvironment environment_;
    // Declared after folder_ so that folder_ is built first; otherwise its path would be read
    // before it exists.
    fs::path home_ = folder_.path;
    std::string savedHome_;
};

void start() { crashreporter::start("QelTestProgram", "1.0.226"); }

[[noreturn]] void faultOnProtectedPage() {
    // A page with no access, so the write below raises SIGSEGV with the faulting address.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    // Only reached if the write returns, which keeps the function true to [[noreturn]].
    std::abort();
}

}  // namespace

TEST_F(CrashReporterTest, StartMakesTheFolderAndWritesNothing) {
    // In a child, so the handlers stay out of this test process.
    EXPECT_EXIT(
        {
            start();
            std::exit(crashreporter::reportsFolder() == folder().string() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Checked in the parent after the child exits, so the folder start() made outlives the child,
    // and no report was written without a crash.
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_TRUE(fs::is_empty(folder()));
}

// How the process ends once the report is written: as it would have without the reporter. Under
// AddressSanitizer the signals it handles itself end in its own report and exit status 1.
bool sanitizerHandles(int signal) {
    return kAddressSanitizer && (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE);
}

std::function<bool(int)> diesAsBefore(int signal) {
    if (sanitizerHandles(signal)) return ::testing::ExitedWithCode(1);
    return ::testing::KilledBySignal(signal);
}

TEST_F(CrashReporterTest, ReportsAndDiesAsItWouldHave) {
    struct Case {
        const char* name;
        int signal;
        void (*crash)();
        const char* codes;
    };
    // The expected code text depends on how the signal arrived: abort and raise report one code,
    // kill from the process another, and the protected-page fault gives an address. SIGILL's code
    // is not fixed, so only the prefix is checked.
    const Case cases[] = {
        {"SIGABRT", SIGABRT, [] { std::abort(); }, "Exception Codes: code -6 sent by process "},
        {"SIGILL", SIGILL, [] { __builtin_trap(); }, "Exception Codes: code "},
        {"SIGFPE", SIGFPE, [] { ::raise(SIGFPE); }, "Exception Codes: code -6 sent by process "},
        {"SIGSEGV", SIGSEGV, [] { faultOnProtectedPage(); }, "Exception Codes: code 2 at address 0x"},
        {"SIGBUS", SIGBUS, [] { ::kill(::getpid(), SIGBUS); }, "Exception Codes: code 0 sent by process "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each case so that report() finds only this case's file.
        fs::remove_all(folder());
        std::string said = std::string("QelTestProgram: fatal ") + c.name + "; crash report written to";
        // Under AddressSanitizer its own report follows the reporter's line, so the pattern allows
        // any text in between.
        if (sanitizerHandles(c.signal)) said += "(.|\n)*AddressSanitizer";
        EXPECT_EXIT(
            {
                start();
                c.crash();
            },
            diesAsBefore(c.signal), said);
        std::string text = report();
        EXPECT_NE(text.find("Process:         QelTestProgram ["), std::string::npos) << text;
        EXPECT_NE(text.find("Version:         1.0.226\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("Exception Type:  ") + c.name + " (signal " + std::to_string(c.signal) + ")\n" +
                            c.codes),
                  std::string::npos)
            << text;
        // The report's time is written with a zero UTC offset.
        EXPECT_NE(text.find(" +0000\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Crashed Thread:  "), std::string::npos) << text;
        // backtrace_symbols_fd lines name the binary and an address.
        auto trace = text.find("Backtrace:\n");
        ASSERT_NE(trace, std::string::npos);
        EXPECT_NE(text.find("[0x", trace), std::string::npos) << text;
    }
}

namespace {

int deeper(int n) {
    // A kilobyte of volatile stack per call, and the addition after the recursive call keeps each
    // frame alive, so the stack overflows quickly.
    volatile char pad[1024];
    pad[0] = static_cast<char>(n);
    if (n < 0) return 0;  // never: keeps the recursion from looking endless
    return deeper(n + 1) + pad[0];
}

}  // namespace

TEST_F(CrashReporterTest, StackOverflowIsReportedOnTheMainThreadAndOnQueues) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reports stack overflows itself";
    EXPECT_EXIT(
        {
            start();
            deeper(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "fatal SIGSEGV");
    EXPECT_NE(report().find("Crashed Thread:  "), std::string::npos);

    fs::remove_all(folder());
    EXPECT_EXIT(
        {
            start();
            dispatch::Queue::makeSerial("com.test.deep")->async([] { deeper(0); });
            for (;;) ::pause();
        },
        ::testing::KilledBySignal(SIGSEGV), "fatal SIGSEGV");
    std::string text = report();
    EXPECT_NE(text.find("SIGSEGV"), std::string::npos);
    EXPECT_EQ(text.find("(main)"), std::string::npos) << text;
}
