// QelNotificationCenter against qel-notification-peer, as a user would run them: private service
// folder, home and platform root; the peer stopped and started again under the program.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& done, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A program run with a pipe on standard input and its standard output read line by line.
class Child {
public:
    explicit Child(const std::string& path) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ), 0) << path;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        reader_ = std::thread([this, fd = out[0]] {
            std::string pending;
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) {
                pending.append(buf, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                    std::lock_guard lock(m_);
                    lines_.push_back(pending.substr(0, nl));
                }
            }
            ::close(fd);
        });
    }
    ~Child() { stop(); }
    void send(const std::string& line) { (void)!::write(input_, (line + "\n").data(), line.size() + 1); }
    int count(const std::string& part) {
        std::lock_guard lock(m_);
        int n = 0;
        for (const auto& l : lines_) n += l.find(part) != std::string::npos;
        return n;
    }
    bool waitFor(const std::string& part, double seconds, int times = 1) {
        return eventually([&] { return count(part) >= times; }, seconds);
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
            pid_ = -1;
        }
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (reader_.joinable()) reader_.join();
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::mutex m_;
    std::vector<std::string> lines_;
};

class NotificationCenterE2E : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qel-e2e-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root + "/home/Library/LaunchAgents");
        fs::create_directories(root + "/tools");  // no launchctl here, as on Debian
        logFile = root + "/platform/Library/Application Support/com.jx.qel/log/QelNotificationCenter.log";
        fs::create_directories(fs::path(logFile).parent_path());
        std::ofstream(logFile).close();
        legacyPlist = root + "/home/Library/LaunchAgents/com.kallomir.qel.QelUserAgent.plist";
        std::ofstream(legacyPlist) << "<plist/>";
        for (auto [name, value] : {std::pair{"QEL_SERVICE_DIR", root + "/services"}, std::pair{"HOME", root + "/home"},
                                   std::pair{"QEL_PLATFORM_ROOT", root + "/platform"},
                                   std::pair{"QEL_TOOL_ROOT", root + "/tools"}}) {
            if (const char* old = std::getenv(name)) saved.emplace_back(name, old);
            else saved.emplace_back(name, std::nullopt);
            ::setenv(name, value.c_str(), 1);
        }
    }
    void TearDown() override {
        for (auto& [name, value] : saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        fs::remove_all(root);
    }
    int logged(const std::string& part) {
        std::ifstream in(logFile);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) n += line.find(part) != std::string::npos;
        return n;
    }

    static constexpr const char* kPeer = QEL_BINARY_DIR "/Tools/NotificationPeer/qel-notification-peer";
    static constexpr const char* kProgram = QEL_BINARY_DIR "/Applications/QelNotificationCenter";
    std::string root, logFile, legacyPlist;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(NotificationCenterE2E, TheProgramFindsItsPeerWhenItComesAndAgainAfterARestart) {
    // Started before the peer exists: the program keeps trying, every 5 seconds.
    Child program(kProgram);
    ASSERT_TRUE(eventually([&] { return logged("\"invalidation Handler\"") >= 2; }, 30));
    EXPECT_EQ(logged("\"user agent started with version: 1.0.226\""), 1);
    // The legacy clean-up ran without launchctl and deleted the old agent's plist.
    EXPECT_EQ(logged("\"path: " + legacyPlist + "\""), 1);
    EXPECT_FALSE(fs::exists(legacyPlist));

    auto peer = std::make_unique<Child>(kPeer);
    ASSERT_TRUE(peer->waitFor("{\"received\":\"setupConnection\"}", 20));
    peer->send("{\"call\":\"validateNotificationWithId:completionHandler:\",\"identifier\":\"n1\"}");
    ASSERT_TRUE(peer->waitFor("\"reply\":\"validateNotificationWithId:completionHandler:\"", 20));
    EXPECT_EQ(peer->count("\"value\":false"), 1);

    // The peer goes away and comes back: the program connects again.
    peer->stop();
    ASSERT_TRUE(eventually([&] { return logged("\"interruption Handler\"") >= 1; }, 20));
    peer = std::make_unique<Child>(kPeer);
    ASSERT_TRUE(peer->waitFor("{\"received\":\"setupConnection\"}", 20));
    peer->stop();
    program.stop();
}

}  // namespace
