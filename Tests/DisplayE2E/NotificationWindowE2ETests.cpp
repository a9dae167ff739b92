// The notification program on a private X server, driven by its peer: a banner slides in to its
// place, a click on its close button reaches the peer as an event, and a click on a banner's body
// starts the main application with the command.

#include "ProgramOnDisplay.h"

namespace {

using namespace display_e2e;

constexpr int kBannerWidth = kCardWidth, kBannerHeight = kCardHeight, kBannerX = kCardX, kBannerY = kCardY;

class NotificationWindowE2E : public ProgramOnDisplay {
protected:
    bool bannerShownInPlace() const { return cardShownInPlace(); }
};

TEST_F(NotificationWindowE2E, BannersSlideInAndAnswerRealClicks) {
    startPrograms();

    peer->send(R"({"call":"scheduleWithNotification:","notification":{"class":"QelDefaultNotification",)"
               R"("identifier":"n1","type":4,"title":"Duplicates found","inforamtiveText":"Review 12 copies",)"
               R"("actionButtonTitle":"Review"}})");
    ASSERT_TRUE(xvfb::eventually([&] { return bannerShownInPlace(); }, 60))
        << "the banner's top-right corner is at (" << kBannerX + kBannerWidth << ", " << kBannerY << ")";
    auto g = *server->mappedWindowOfSize(kBannerWidth, kBannerHeight);
    EXPECT_EQ(g.x + g.width, kScreenWidth - 20);
    EXPECT_EQ(g.y, 30);
    ASSERT_TRUE(xvfb::eventually(
        [&] { return xvfb::near(server->pixel(kBannerX + 283, kBannerY + 15), 0x36, 0x9A, 0xCC); }, 30))
        << "the action button is drawn";
    EXPECT_EQ(server->pixel(kBannerX, kBannerY), server->pixel(5, kScreenHeight - 5))
        << "the card's rounded corner is cut out of the window, showing what is below";
    keepScreen("display-e2e-action-banner");
    EXPECT_TRUE(
        xvfb::eventually([&] { return fs::exists(root + "/snapshots") && !fs::is_empty(root + "/snapshots"); }, 30))
        << "QEL_SNAPSHOT_DIR got a picture after the slide";

    // The close button: the lower button of the button area.
    ASSERT_TRUE(server->click(kBannerX + 315, kBannerY + 56));
    ASSERT_TRUE(peer->waitFor("\"alert_Cancel\"", 60)) << peer->output();
    ASSERT_TRUE(xvfb::eventually([&] { return !server->mappedWindowOfSize(kBannerWidth, kBannerHeight); }, 30))
        << "the window closed";

    // Pre-empting priority: ordinary banners are paced an hour apart.
    peer->send(
        R"({"call":"scheduleWithNotification:","notification":{"class":"QelBannerNotification",)"
        R"("identifier":"n2","type":1,"priority":1,"title":"Junk found","inforamtiveText":"2.1 GB can be removed"}})");
    ASSERT_TRUE(xvfb::eventually([&] { return bannerShownInPlace(); }, 60));
    keepScreen("display-e2e-banner");
    ASSERT_TRUE(server->click(kBannerX + 150, kBannerY + 40));
    ASSERT_TRUE(xvfb::eventually(
        [&] { return mainAppLog().find("comjxqelurlscheme://com.jx.qel/openAssistantHome") != std::string::npos; }, 60))
        << "main application log: " << mainAppLog() << "\npeer: " << peer->output();
}

}  // namespace
