// Each kind of notification on a real X server, read back from the screen's pixels: the colours
// its style gives it, the reminder's pop-up menu above its notification and answering clicks on
// any part of a row, the modal alert answering Return and Escape, and with a compositing manager
// the window drawn with alpha and a shadow.

#include <signal.h>

#include "ProgramOnDisplay.h"

namespace {

using namespace display_e2e;
using xvfb::near;

// Screen rectangles of the reminder's buttons (the layout's frames, turned top-down).
constexpr int kMainX = kCardX + 226, kMainY = kCardY + 12, kButtonW = 118, kButtonH = 24;
constexpr int kNotNowX = kCardX + 226, kNotNowY = kCardY + 44;
// The pop-up menu opens with its top-left corner on the not-now button's: 148 by 120, its hide
// button 4 below its top, 12 narrower than the not-now button, its rows 24 high (the not-now
// button's height) from 32 below its top, 2 apart.
constexpr int kMenuW = 148, kMenuH = 120;
constexpr int kHideX = kNotNowX + 6, kHideY = kNotNowY + 4, kHideW = kButtonW - 12;
constexpr int kRow0Y = kNotNowY + 32, kRowH = 24, kRowGap = 2;

bool isText(unsigned long p, int r, int g, int b) { return near(p, r, g, b, 28); }

class NotificationKindsE2E : public ProgramOnDisplay {
protected:
    std::optional<std::size_t> stackIndex(int width, int height) const {
        auto windows = server->mappedWindows();
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i].second.width == width && windows[i].second.height == height) return i;
        return std::nullopt;
    }
    bool menuShown() const { return server->mappedWindowOfSize(kMenuW, kMenuH).has_value(); }
};

TEST_F(NotificationKindsE2E, ReminderButtonsAndItsMenu) {
    startPrograms();
    schedule("dup-1", kReminder, true);
    ASSERT_TRUE(xvfb::eventually([&] { return cardShownInPlace(); }, 60)) << peer->output();
    ASSERT_TRUE(xvfb::eventually([&] { return near(server->pixel(kMainX + 4, kMainY + 12), 0x36, 0x9A, 0xCC, 8); }, 30))
        << "the primary button's blue fill";
    keepScreen("display-e2e-reminder");
    EXPECT_GT(countPixels(kMainX + 20, kMainY + 4, kButtonW - 40, kButtonH - 8,
                          [](auto p) { return near(p, 255, 255, 255, 30); }),
              20)
        << "white text on the primary button";
    EXPECT_FALSE(near(server->pixel(kMainX, kMainY + 12), 0xDC, 0xDC, 0xDC, 6)) << "the primary button has no border";
    EXPECT_LT(server->pixel(kMainX + kButtonW / 2, kMainY + kButtonH + 3) & 0xFF, 0xF0u)
        << "the primary button's shadow falls on the white card below it";
    EXPECT_TRUE(near(server->pixel(kNotNowX, kNotNowY + 12), 0xDC, 0xDC, 0xDC, 10)) << "the secondary button's border";
    EXPECT_TRUE(near(server->pixel(kNotNowX + 4, kNotNowY + 12), 255, 255, 255, 4))
        << "the secondary button's white fill";
    EXPECT_GT(countPixels(kNotNowX + 20, kNotNowY + 4, kButtonW - 40, kButtonH - 8,
                          [](auto p) { return isText(p, 0x36, 0x9A, 0xCC); }),
              10)
        << "blue text on the secondary button";

    // The menu opens above its notification, whatever the two windows' levels. Until the
    // program's first paint reaches the server, its window shows what lay under it, the not-now
    // button's white fill among it: the wait is for the hide button's grey title as well.
    ASSERT_TRUE(server->click(kNotNowX + kButtonW / 2, kNotNowY + kButtonH / 2));
    ASSERT_TRUE(xvfb::eventually(
        [&] {
            return menuShown() && near(server->pixel(kHideX + 3, kHideY + 12), 255, 255, 255, 4) &&
                   countPixels(kHideX + 10, kHideY + 4, kHideW - 20, kButtonH - 8,
                               [](auto p) { return isText(p, 99, 99, 99); }) > 10;
        },
        30))
        << "the hide button is drawn over the not-now button";
    keepScreen("display-e2e-reminder-menu");
    auto menu = *server->mappedWindowOfSize(kMenuW, kMenuH);
    EXPECT_EQ(menu.x, kNotNowX);
    EXPECT_EQ(menu.y, kNotNowY);
    EXPECT_GT(*stackIndex(kMenuW, kMenuH), *stackIndex(kCardWidth, kCardHeight))
        << "the menu is stacked above its parent";
    EXPECT_GT(
        countPixels(kHideX + 10, kHideY + 4, kHideW - 20, kButtonH - 8, [](auto p) { return isText(p, 99, 99, 99); }),
        10)
        << "the hide button's title in RGB 99, 99, 99";
    int emptyX = kNotNowX + kMenuW - 6;  // right of every row's title
    EXPECT_TRUE(near(server->pixel(emptyX, kRow0Y + 12), 255, 255, 255, 2)) << "a white row";
    EXPECT_TRUE(near(server->pixel(emptyX, kRow0Y + kRowH + 1), 0xD5, 0xD5, 0xD5, 2)) << "the grey table between rows";
    EXPECT_GT(countPixels(kNotNowX + 8, kRow0Y + 4, 100, kRowH - 8, [](auto p) { return isText(p, 54, 154, 204); }), 10)
        << "row titles in RGB 54, 154, 204";

    // The hide button closes the menu and reports nothing; the notification stays.
    ASSERT_TRUE(server->click(kHideX + kHideW / 2, kHideY + kButtonH / 2));
    ASSERT_TRUE(xvfb::eventually([&] { return !menuShown(); }, 30)) << "the menu closed";
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(cardShownInPlace());
    EXPECT_EQ(peer->count("handleAdditionalAction"), 0) << peer->output();
    EXPECT_EQ(peer->count("handleActionForNotification"), 0) << peer->output();

    // Opened again, a click on the empty right part of the second row chooses that row.
    ASSERT_TRUE(server->click(kNotNowX + kButtonW / 2, kNotNowY + kButtonH / 2));
    ASSERT_TRUE(xvfb::eventually(
        [&] { return menuShown() && near(server->pixel(emptyX, kRow0Y + kRowH + kRowGap + 12), 255, 255, 255, 2); },
        30));
    ASSERT_TRUE(server->click(emptyX, kRow0Y + kRowH + kRowGap + 12));
    ASSERT_TRUE(peer->waitFor("\"identifier\":\"tomorrow\"", 30)) << peer->output();
    EXPECT_EQ(peer->count("handleAdditionalAction:forNotification:"), 1) << peer->output();
    EXPECT_TRUE(xvfb::eventually([&] { return cardGone() && !menuShown(); }, 30)) << "both windows closed";
}

TEST_F(NotificationKindsE2E, ModalAlertAnswersReturnAndEscape) {
    startPrograms();
    const std::string alert =
        R"("class":"QelAlertNotification","type":7,"priority":1,"title":"Update available","inforamtiveText":"A new version is ready.",)"
        R"("actionButtonTitle":"Update","additionalActions":[{"class":"QelNotificationAction","identifier":"prefs","title":"Preferences"}])";
    auto alertShown = [&] {
        auto g = server->mappedWindowOfSize(420, 150);
        return g && near(server->pixel(g->x + 420 - 20 - 96 + 4, g->y + 150 - 20 - 14), 0x36, 0x9A, 0xCC, 8);
    };
    schedule("up-1", alert, true);
    bool shown = xvfb::eventually(alertShown, 60);
    keepScreen("display-e2e-alert");
    ASSERT_TRUE(shown) << "the alert is shown with its first button in blue\n" << peer->output();
    ASSERT_TRUE(keyPress("Return"));
    ASSERT_TRUE(peer->waitFor("\"received\":\"handleActionForNotification:\"", 30)) << peer->output();
    ASSERT_TRUE(xvfb::eventually([&] { return !server->mappedWindowOfSize(420, 150); }, 30));

    // An answered alert stays the active notification, which keeps the next one of its priority
    // out: the second alert goes to a new start of the program.
    program.reset();
    program = std::make_unique<e2e::Child>(kProgram);
    ASSERT_TRUE(peer->waitFor("{\"received\":\"setupConnection\"}", 60, 2)) << peer->output();
    schedule("up-2", alert, true);
    ASSERT_TRUE(xvfb::eventually(alertShown, 60)) << peer->output();
    ASSERT_TRUE(keyPress("Escape"));
    ASSERT_TRUE(peer->waitFor("\"received\":\"handleCloseForNotification:\"", 30)) << peer->output();
    EXPECT_EQ(peer->count("handleActionForNotification:"), 1) << "Escape is the cancel button, not the action\n"
                                                              << peer->output();
    EXPECT_EQ(peer->count("handleAdditionalAction"), 0) << peer->output();
}

TEST_F(NotificationKindsE2E, HtmlPageAndDiscountBannerAreDrawnAsTheirStylesSay) {
    startPrograms();
    schedule(
        "html-1",
        R"("class":"QelCustomNotification","type":1,"priority":1,"htmlStringContent":"<p><b>Hello</b> from the page</p>")",
        false);
    ASSERT_TRUE(xvfb::eventually([&] { return cardShownInPlace(); }, 60)) << peer->output();
    keepScreen("display-e2e-html");
    EXPECT_TRUE(near(server->pixel(kCardX + 300, kCardY + 60), 255, 255, 255, 0)) << "the page is opaque white";
    EXPECT_GT(countPixels(kCardX + 8, kCardY + 8, 150, 20, [](auto p) { return (p & 0xFF) < 0x60; }), 20)
        << "its dark text";
    EXPECT_EQ(server->pixel(kCardX, kCardY), 0x808080u) << "inside the card's rounded shape";
    ASSERT_TRUE(xvfb::eventually([&] { return cardGone(); }, 30)) << "an HTML notification hides itself";

    schedule("offer-1",
             R"("class":"QelAlertNotification","type":8,"priority":1,"title":"50% off today",)"
             R"("inforamtiveText":"The offer ends soon.","actionButtonTitle":"Get it","closeButtonTitle":"No thanks")",
             true);
    // The action button (primary) and the close button (secondary) of the discount banner.
    constexpr int kActionX = kCardX + 280, kActionY = kCardY + 12, kCloseY = kCardY + 44, kW = 70, kH = 24;
    ASSERT_TRUE(xvfb::eventually(
        [&] { return cardShownInPlace() && near(server->pixel(kActionX + 3, kActionY + 12), 0x36, 0x9A, 0xCC, 8); },
        60))
        << peer->output();
    keepScreen("display-e2e-discount");
    EXPECT_GT(
        countPixels(kActionX + 10, kActionY + 4, kW - 20, kH - 8, [](auto p) { return near(p, 255, 255, 255, 30); }),
        10)
        << "white text on the primary button";
    EXPECT_TRUE(near(server->pixel(kActionX, kCloseY + 12), 0xDC, 0xDC, 0xDC, 10)) << "the secondary button's border";
    EXPECT_GT(
        countPixels(kActionX + 4, kCloseY + 4, kW - 8, kH - 8, [](auto p) { return isText(p, 0x36, 0x9A, 0xCC); }), 10)
        << "\"No thanks\" in the secondary button's blue";
    EXPECT_GT(countPixels(kCardX + 2, kCardY + 44, 58, 20, [](auto p) { return isText(p, 0xF1, 0x8D, 0x12); }), 10)
        << "the countdown in RGB 241, 141, 18";
    ASSERT_TRUE(server->click(kActionX + kW / 2, kCloseY + kH / 2));
    ASSERT_TRUE(peer->waitFor("\"received\":\"handleCloseForNotification:\"", 30)) << peer->output();
}

// Without a compositor the card is cut to its shape: on a white desktop the cut edge shows the
// card's own light colours, not the dark blend of a half-covered pixel with black.
TEST_F(NotificationKindsE2E, CutCornersShowNoDarkFringe) {
    Display* d = server->connection();
    XSetWindowBackground(d, DefaultRootWindow(d), 0xFFFFFF);
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
    startPrograms();
    schedule(
        "n1",
        R"("class":"QelBannerNotification","type":1,"priority":1,"title":"Junk found","inforamtiveText":"2.1 GB can be removed")",
        false);
    ASSERT_TRUE(xvfb::eventually(
        [&] {
            return server->mappedWindowOfSize(kCardWidth, kCardHeight).has_value() &&
                   near(server->pixel(kCardX + 150, kCardY + 79), 0xD9, 0xD9, 0xD9, 10);
        },
        60))
        << "the card's bottom border is drawn in place";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    keepScreen("display-e2e-cut-corners");
    unsigned long darkest = 0xFF;
    for (auto [x0, y0] : {std::pair{kCardX, kCardY}, std::pair{kCardX + kCardWidth - 12, kCardY + kCardHeight - 12}})
        for (int y = y0; y < y0 + 12; ++y)
            for (int x = x0; x < x0 + 12; ++x) darkest = std::min(darkest, server->pixel(x, y) & 0xFF);
    EXPECT_GE(darkest, 0xC0u) << "no pixel of the rounded corners is darker than the card's border";
}

// With a compositing manager the window is drawn with real alpha: its rounded corners blend into
// the desktop, and it casts a shadow.
TEST_F(NotificationKindsE2E, WithACompositorWindowsHaveAlphaAndAShadow) {
    auto compositor = xvfb::findProgram("xcompmgr");
    if (!compositor) GTEST_SKIP() << "xcompmgr is not installed";
    pid_t pid = -1;
    std::vector<std::string> args = {*compositor};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid, compositor->c_str(), nullptr, nullptr, argv.data(), environ), 0);
    Atom selection = XInternAtom(server->connection(), "_NET_WM_CM_S0", False);
    ASSERT_TRUE(xvfb::eventually([&] { return XGetSelectionOwner(server->connection(), selection) != 0; }, 30))
        << "xcompmgr owns the compositing selection";

    startPrograms();
    schedule(
        "n1",
        R"("class":"QelDefaultNotification","type":4,"priority":1,"title":"Duplicates found","inforamtiveText":"Review 12 copies","actionButtonTitle":"Review")",
        true);
    ASSERT_TRUE(xvfb::eventually([&] { return near(server->pixel(kCardX + 6, kCardY + 40), 255, 255, 255, 2); }, 60))
        << peer->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the slide ends
    keepScreen("display-e2e-composited");
    EXPECT_GT(countPixels(kCardX, kCardY, 8, 8, [](auto p) { return (p & 0xFF) > 0x88 && (p & 0xFF) < 0xC8; }), 2)
        << "the corner's edge pixels are blended with the desktop";
    EXPECT_LT(server->pixel(kCardX + kCardWidth / 2, kCardY + kCardHeight + 6) & 0xFF, 0x78u)
        << "a shadow below the card";
    EXPECT_EQ(server->pixel(kCardX + kCardWidth / 2, kCardY + kCardHeight + 60), 0x808080u)
        << "the desktop further down";
    // Clicks on the shadow are not the window's; on the card they are.
    ASSERT_TRUE(server->click(kCardX + 315, kCardY + 56));
    ASSERT_TRUE(peer->waitFor("\"received\":\"handleCloseForNotification:\"", 30)) << peer->output();
    peer.reset();
    program.reset();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace
