// QelNotificationCenter against qel-notification-peer, as a user would run them: private service
// folder, home and platform root; the peer stopped and started again under the program.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../Support/ChildProcess.h"
#include "../Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

using e2e::Child;
using e2e::eventually;

class NotificationCenterE2E : public ::testing::Test {
protected:
    void SetUp() override {
        root = folder.path;
        fs::create_directories(root + "/home/Library/LaunchAgents");
        fs::create_directories(root + "/tools");  // no launchctl here, as on Debian
        logFile = root + "/platform/Library/Application Support/com.jx.qel/log/QelNotificationCenter.log";
        fs::create_directories(fs::path(logFile).parent_path());
        std::ofstream(logFile).close();
        legacyPlist = root + "/home/Library/LaunchAgents/com.kallomir.qel.QelUserAgent.plist";
        std::ofstream(legacyPlist) << "<plist/>";
        for (auto [name, value] :
             {std::pair{"QEL_SERVICE_DIR", root + "/services"}, std::pair{"HOME", root + "/home"},
              std::pair{"QEL_PLATFORM_ROOT", root + "/platform"}, std::pair{"QEL_TOOL_ROOT", root + "/tools"}}) {
            environment.set(name, value);
        }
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
    e2e::TempDir folder{"qel-e2e", 0700, "/tmp"};
    e2e::ScopedEnvironment environment;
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

// Start-up waits for the legacy clean-up: while launchctl runs, the program has not set up its link
// to the peer, although the peer is there from the start.
TEST_F(NotificationCenterE2E, TheLegacyCleanUpEndsBeforeTheLinkIsSetUp) {
    const std::string ran = root + "/launchctl-ran", release = root + "/launchctl-release";
    fs::create_directories(root + "/tools/bin");
    const std::string launchctl = root + "/tools/bin/launchctl";
    std::ofstream(launchctl) << "#!/bin/sh\necho \"$@\" > '" << ran << "'\n"
                             << "while [ ! -e '" << release << "' ]; do sleep 0.02; done\n";
    fs::permissions(launchctl, fs::perms::owner_all);

    auto peer = std::make_unique<Child>(kPeer);
    ASSERT_TRUE(eventually([&] { return fs::exists(root + "/services") && !fs::is_empty(root + "/services"); }, 20));
    Child program(kProgram);
    ASSERT_TRUE(eventually([&] { return fs::exists(ran); }, 20)) << "launchctl was not run";
    EXPECT_FALSE(peer->waitFor("{\"received\":\"setupConnection\"}", 2)) << "the link was set up during the clean-up";
    std::ofstream(release).close();
    ASSERT_TRUE(peer->waitFor("{\"received\":\"setupConnection\"}", 20));
    std::ifstream in(ran);
    std::string arguments;
    std::getline(in, arguments);
    EXPECT_NE(arguments.find("com.kallomir.qel.QelUserAgent.plist"), std::string::npos) << arguments;
    EXPECT_FALSE(fs::exists(legacyPlist));
    peer->stop();
    program.stop();
}

}  // namespace
