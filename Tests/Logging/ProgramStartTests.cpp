// Starts the real programs as a user would, against a private platform root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "../Support/ChildProcess.h"

namespace fs = std::filesystem;
using e2e::readFile;

namespace {

// Every file below a folder, relative to it.
std::vector<std::string> treeOf(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

class Program {
public:
    // `services`: the program's own service folders, so that no two programs (of this test or of
    // any other) listen on one socket.
    Program(const std::string& name, const fs::path& root, const fs::path& home, const fs::path& out,
            const fs::path& services) {
        path_ = fs::path(QEL_BINARY_DIR) / "Applications" / name;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The program goes with this test process, whatever ends it.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
            setenv("QEL_PLATFORM_ROOT", root.c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            setenv("QEL_SERVICE_DIR", (services / "user").c_str(), 1);
            setenv("QEL_PRIVILEGED_SERVICE_DIR", (services / "system").c_str(), 1);
            FILE* o = std::freopen((out / "stdout").c_str(), "w", stdout);
            FILE* e = std::freopen((out / "stderr").c_str(), "w", stderr);
            (void)o;
            (void)e;
            execl(path_.c_str(), path_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Program() { stop(); }
    bool exists() const { return fs::exists(path_); }
    // The main thread waits in the run loop's poll: start-up is over. The kernel names the wait
    // in wchan, or, where that is hidden, gives the system call number (poll 7, ppoll 271).
    bool inRunLoop() const {
        const std::string proc = "/proc/" + std::to_string(pid_);
        if (readFile(proc + "/wchan").find("poll") != std::string::npos) return true;
        std::string call = readFile(proc + "/syscall");
        return call.rfind("7 ", 0) == 0 || call.rfind("271 ", 0) == 0;
    }
    bool running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    fs::path path_;
    pid_t pid_ = -1;
};

// Waits (up to a generous real-time bound on a busy machine) until done() holds.
bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

struct Expectation {
    const char* program;
    const char* line;
};

class ProgramStart : public ::testing::TestWithParam<Expectation> {
protected:
    void SetUp() override {
        std::string tmpl = fs::temp_directory_path().string() + "/qel-start-XXXXXX";
        base = mkdtemp(tmpl.data());
        root = base / "root";
        home = base / "home";
        out = base / "out";
        services = base / "services";
        fs::create_directories(root);
        fs::create_directories(home);
        fs::create_directories(out);
    }
    void TearDown() override { fs::remove_all(base); }
    fs::path base, root, home, out, services;
};

}  // namespace

TEST_P(ProgramStart, WritesExactlyOneStartRecordToAnExistingLogFile) {
    const auto& p = GetParam();
    const fs::path log = root / "Library/Application Support/com.jx.qel/log" / (std::string(p.program) + ".log");
    fs::create_directories(log.parent_path());
    std::ofstream(log).close();
    Program program(p.program, root, home, out, services);
    ASSERT_TRUE(program.exists());
    ASSERT_TRUE(waitFor([&] { return readFile(log).find('\n') != std::string::npos && program.inRunLoop(); }))
        << "no record; stderr: " << readFile(out / "stderr");
    program.stop();
    const std::string text = readFile(log);
    const std::regex record(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000: <Main> main\.cpp )" + std::string(p.program) +
                            R"(\[\d+\]: )" +
                            std::regex_replace(p.line, std::regex(R"([.\[\](){}*+?^$|\\])"), R"(\$&)"));
    // The start line is the first record and comes once; later start-up steps may add their own.
    std::vector<std::string> records;
    for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        records.push_back(text.substr(start, nl - start));
    ASSERT_FALSE(records.empty()) << text;
    EXPECT_TRUE(std::regex_match(records[0], record)) << text;
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const std::string& r) { return std::regex_match(r, record); }),
              1)
        << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(treeOf(root), (std::vector<std::string>{
                                "Library", "Library/Application Support", "Library/Application Support/com.jx.qel",
                                "Library/Application Support/com.jx.qel/log",
                                "Library/Application Support/com.jx.qel/log/" + std::string(p.program) + ".log"}));
}

TEST_P(ProgramStart, WithoutTheLogFileWritesNothingAnywhere) {
    const auto& p = GetParam();
    Program program(p.program, root, home, out, services);
    ASSERT_TRUE(program.exists());
    ASSERT_TRUE(waitFor([&] { return program.inRunLoop(); })) << readFile(out / "stderr");
    EXPECT_TRUE(program.running());
    program.stop();
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_EQ(readFile(out / "stdout"), "");
    // Standard error carries only the link's own diagnostics (the system log), never a record;
    // the daemon also says there why it cannot accept clients (here: no requirement).
    const std::string err = readFile(out / "stderr");
    EXPECT_TRUE(std::regex_match(err, std::regex("(xpc: [^\n]*\n|QelDaemon: client requirement [^\n]*\n)*"))) << err;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramStart,
                         ::testing::Values(Expectation{"QelNotificationCenter",
                                                       "\"user agent started with version: 1.0.226\""},
                                           Expectation{"QelDaemon", "\"started QelDaemon version:1.0.226\""}),
                         [](const auto& info) { return std::string(info.param.program); });
