// The notification program on a private X server, driven by its peer: a banner slides in to its
// place, a click on its close button reaches the peer as an event, and a click on a banner's body
// starts the main application with the command.

#include <fstream>
#include <sstream>

#include "XvfbSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int kScreenWidth = 1280, kScreenHeight = 800;
constexpr int kBannerWidth = 360, kBannerHeight = 80;
// Where the banner ends: 20 points inside the right edge, 30 points below the top.
constexpr int kBannerX = kScreenWidth - 20 - kBannerWidth, kBannerY = 30;

class NotificationWindowE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb::findProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        if (!xvfb::findProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        server = std::make_unique<xvfb::Server>(kScreenWidth, kScreenHeight);
        ASSERT_TRUE(server->started()) << "Xvfb did not start";
        char pattern[] = "/tmp/qel-display-e2e-XXXXXX";
        root = ::mkdtemp(pattern);
        fs::create_directories(root + "/home/Library/LaunchAgents");
        fs::create_directories(root + "/tools");
        fs::create_directories(root + "/services");
        fs::create_directories(root + "/privileged-services");
        fs::create_directories(root + "/platform/Applications");
        fs::copy(QEL_MAIN_APP_BUNDLE, root + "/platform/Applications/Qel.app", fs::copy_options::recursive);
        appLog = root + "/main-app.log";
        for (auto [name, value] : {std::pair{"QEL_SERVICE_DIR", root + "/services"},
                                   std::pair{"QEL_PRIVILEGED_SERVICE_DIR", root + "/privileged-services"},
                                   std::pair{"HOME", root + "/home"}, std::pair{"QEL_PLATFORM_ROOT", root + "/platform"},
                                   std::pair{"QEL_TOOL_ROOT", root + "/tools"}, std::pair{"QEL_MAIN_APP_LOG", appLog},
                                   std::pair{"QEL_SNAPSHOT_DIR", root + "/snapshots"},
                                   std::pair{"DISPLAY", server->display()}, std::pair{"QEL_HEADLESS", std::string()}}) {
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
        if (!root.empty()) fs::remove_all(root);
        server.reset();
    }
    std::string mainAppLog() const {
        std::ifstream in(appLog);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The banner has slid in and is painted: its frame is the final one and its card is drawn.
    bool bannerShownInPlace() const {
        auto g = server->mappedWindowOfSize(kBannerWidth, kBannerHeight);
        return g && g->x == kBannerX && g->y == kBannerY && xvfb::near(server->pixel(kBannerX + 6, kBannerY + 40), 255, 255, 255);
    }
    void keepScreen(const std::string& name) const {
        EXPECT_TRUE(server->writeScreenPNG(std::string(QEL_BINARY_DIR) + "/artifacts/" + name + ".png"));
    }

    static constexpr const char* kPeer = QEL_BINARY_DIR "/Tools/NotificationPeer/qel-notification-peer";
    static constexpr const char* kProgram = QEL_BINARY_DIR "/Applications/QelNotificationCenter";
    std::unique_ptr<xvfb::Server> server;
    std::string root, appLog;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(NotificationWindowE2E, BannersSlideInAndAnswerRealClicks) {
    e2e::Child peer(kPeer);
    e2e::Child program(kProgram);
    ASSERT_TRUE(peer.waitFor("{\"received\":\"setupConnection\"}", 60)) << peer.output();

    peer.send(R"({"call":"scheduleWithNotification:","notification":{"class":"QelDefaultNotification",)"
              R"("identifier":"n1","type":4,"title":"Duplicates found","inforamtiveText":"Review 12 copies",)"
              R"("actionButtonTitle":"Review"}})");
    ASSERT_TRUE(xvfb::eventually([&] { return bannerShownInPlace(); }, 60)) << "the banner's top-right corner is at ("
                                                                             << kBannerX + kBannerWidth << ", " << kBannerY << ")";
    auto g = *server->mappedWindowOfSize(kBannerWidth, kBannerHeight);
    EXPECT_EQ(g.x + g.width, kScreenWidth - 20);
    EXPECT_EQ(g.y, 30);
    ASSERT_TRUE(xvfb::eventually([&] { return xvfb::near(server->pixel(kBannerX + 283, kBannerY + 15), 0x36, 0x9A, 0xCC); }, 30))
        << "the action button is drawn";
    EXPECT_EQ(server->pixel(kBannerX, kBannerY), server->pixel(5, kScreenHeight - 5))
        << "the card's rounded corner is cut out of the window, showing what is below";
    keepScreen("display-e2e-action-banner");
    EXPECT_TRUE(xvfb::eventually([&] { return fs::exists(root + "/snapshots") && !fs::is_empty(root + "/snapshots"); }, 30))
        << "QEL_SNAPSHOT_DIR got a picture after the slide";

    // The close button: the lower button of the button area.
    ASSERT_TRUE(server->click(kBannerX + 315, kBannerY + 56));
    ASSERT_TRUE(peer.waitFor("\"alert_Cancel\"", 60)) << peer.output();
    ASSERT_TRUE(xvfb::eventually([&] { return !server->mappedWindowOfSize(kBannerWidth, kBannerHeight); }, 30))
        << "the window closed";

    // Pre-empting priority: ordinary banners are paced an hour apart.
    peer.send(R"({"call":"scheduleWithNotification:","notification":{"class":"QelBannerNotification",)"
              R"("identifier":"n2","type":1,"priority":1,"title":"Junk found","inforamtiveText":"2.1 GB can be removed"}})");
    ASSERT_TRUE(xvfb::eventually([&] { return bannerShownInPlace(); }, 60));
    keepScreen("display-e2e-banner");
    ASSERT_TRUE(server->click(kBannerX + 150, kBannerY + 40));
    ASSERT_TRUE(xvfb::eventually([&] { return mainAppLog().find("comjxqelurlscheme://com.jx.qel/openAssistantHome") != std::string::npos; }, 60))
        << "main application log: " << mainAppLog() << "\npeer: " << peer.output();
    program.stop();
    peer.stop();
}

}  // namespace
