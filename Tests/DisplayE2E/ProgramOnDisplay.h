#pragma once
// The notification program and its peer on a private X server, in a temporary platform root, as
// a user on a desktop would meet them: windows found on the server, pixels read from the screen,
// real pointer clicks and key presses through xdotool.

#include <fstream>
#include <memory>
#include <sstream>

#include "../Support/TempRoot.h"
#include "XvfbSupport.h"

namespace display_e2e {

namespace fs = std::filesystem;

constexpr int kScreenWidth = 1280, kScreenHeight = 800;
constexpr int kCardWidth = 360, kCardHeight = 80;
// Where a notification ends: 20 points inside the right edge, 30 points below the top.
constexpr int kCardX = kScreenWidth - 20 - kCardWidth, kCardY = 30;
// The reminder the suites schedule: a main button and "Not now" with two pop-up actions.
constexpr const char* kReminder =
    R"("class":"QelRemindNotification","type":4,"priority":1,"title":"Duplicates found",)"
    R"("inforamtiveText":"120 duplicate files take 800 MB.","actionButtonTitle":"Review","popUpButtonTitle":"Not now",)"
    R"("popUpActions":[{"class":"QelNotificationAction","identifier":"tonight","title":"Remind me tonight"},)"
    R"({"class":"QelNotificationAction","identifier":"tomorrow","title":"Remind me tomorrow"}])";

class ProgramOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb::findProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        if (!xvfb::findProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        server = std::make_unique<xvfb::Server>(kScreenWidth, kScreenHeight);
        ASSERT_TRUE(server->started()) << "Xvfb did not start";
        folder = std::make_unique<e2e::TempDir>("qel-display-e2e", 0700, "/tmp");
        root = folder->path;
        fs::create_directories(root + "/home/Library/LaunchAgents");
        fs::create_directories(root + "/tools");
        fs::create_directories(root + "/services");
        fs::create_directories(root + "/privileged-services");
        fs::create_directories(root + "/platform/Applications");
        fs::copy(QEL_MAIN_APP_BUNDLE, root + "/platform/Applications/Qel.app", fs::copy_options::recursive);
        appLog = root + "/main-app.log";
        environment = std::make_unique<e2e::ScopedEnvironment>();
        for (auto [name, value] :
             {std::pair{"QEL_SERVICE_DIR", root + "/services"},
              std::pair{"QEL_PRIVILEGED_SERVICE_DIR", root + "/privileged-services"}, std::pair{"HOME", root + "/home"},
              std::pair{"QEL_PLATFORM_ROOT", root + "/platform"}, std::pair{"QEL_TOOL_ROOT", root + "/tools"},
              std::pair{"QEL_MAIN_APP_LOG", appLog}, std::pair{"QEL_SNAPSHOT_DIR", root + "/snapshots"},
              std::pair{"DISPLAY", server->display()}, std::pair{"QEL_HEADLESS", std::string()}}) {
            environment->set(name, value);
        }
    }
    void TearDown() override {
        program.reset();
        peer.reset();
        environment.reset();
        folder.reset();
        server.reset();
    }

    // The peer, then the program, connected to each other.
    void startPrograms() {
        peer = std::make_unique<e2e::Child>(kPeer);
        program = std::make_unique<e2e::Child>(kProgram);
        ASSERT_TRUE(peer->waitFor("{\"received\":\"setupConnection\"}", 60)) << peer->output();
    }
    // Schedules a notification given as the record's JSON fields; the peer registers itself as
    // its handler first when asked, so that the user's answer comes back to the peer.
    void schedule(const std::string& identifier, const std::string& fields, bool handledByPeer) {
        if (handledByPeer)
            peer->send(R"({"call":"registerRemoteHandlerForNotificationIdentifier:","identifier":")" + identifier +
                       "\"}");
        peer->send(R"({"call":"scheduleWithNotification:","notification":{"identifier":")" + identifier + "\"," +
                   fields + "}}");
    }

    std::string mainAppLog() const {
        std::ifstream in(appLog);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A notification has slid in and is painted: its frame is the final one and its card is drawn.
    bool cardShownInPlace() const {
        auto g = server->mappedWindowOfSize(kCardWidth, kCardHeight);
        return g && g->x == kCardX && g->y == kCardY &&
               xvfb::near(server->pixel(kCardX + 6, kCardY + 40), 255, 255, 255);
    }
    bool cardGone() const { return !server->mappedWindowOfSize(kCardWidth, kCardHeight); }
    // Pixels of the rectangle (screen coordinates) that `match` takes.
    int countPixels(int x0, int y0, int w, int h, const std::function<bool(unsigned long)>& match) const {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) n += match(server->pixel(x, y));
        return n;
    }
    bool keyPress(const std::string& key) const { return xvfb::run({"xdotool", "key", "--clearmodifiers", key}) == 0; }
    void keepScreen(const std::string& name) const {
        EXPECT_TRUE(server->writeScreenPNG(std::string(QEL_BINARY_DIR) + "/artifacts/" + name + ".png"));
    }

    static constexpr const char* kPeer = QEL_BINARY_DIR "/Tools/NotificationPeer/qel-notification-peer";
    static constexpr const char* kProgram = QEL_BINARY_DIR "/Applications/QelNotificationCenter";
    std::unique_ptr<xvfb::Server> server;
    std::unique_ptr<e2e::Child> peer, program;
    std::string root, appLog;
    std::unique_ptr<e2e::TempDir> folder;
    std::unique_ptr<e2e::ScopedEnvironment> environment;
};

}  // namespace display_e2e
