// The reminder's pop-up menu on a real X server beside another program's window: while the menu
// is open the program holds the pointer, a left or right click in the other program closes the
// menu without any answer, the pointer is let go, and a click on a row still chooses it.

#include <spawn.h>

#include "ProgramOnDisplay.h"

namespace {

using namespace display_e2e;

// The not-now button, and the menu that opens on it: 148 by 120, its rows 24 high from 32 below
// its top, 2 apart (the layouts' frames, turned top-down).
constexpr int kNotNowX = kCardX + 226, kNotNowY = kCardY + 44, kButtonW = 118, kButtonH = 24;
constexpr int kMenuW = 148, kMenuH = 120;
constexpr int kRow1Y = kNotNowY + 32 + 24 + 2;
// The other program's window, well away from both.
constexpr int kOtherX = 100, kOtherY = 100, kOtherSize = 200;

class PopUpMenuOutsideClickE2E : public ProgramOnDisplay {
protected:
    void TearDown() override {
        if (xlogo > 0) {
            ::kill(xlogo, SIGTERM);
            int status;
            ::waitpid(xlogo, &status, 0);
        }
        ProgramOnDisplay::TearDown();
    }
    // Another X client: xlogo, the way a user has other programs open beside the notification.
    bool startOtherProgram() {
        auto program = xvfb::findProgram("xlogo");
        if (!program) return false;
        std::string geometry = std::to_string(kOtherSize) + "x" + std::to_string(kOtherSize) + "+" +
                               std::to_string(kOtherX) + "+" + std::to_string(kOtherY);
        std::vector<std::string> args = {*program, "-geometry", geometry};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&xlogo, program->c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
        return xvfb::eventually([&] { return server->mappedWindowOfSize(kOtherSize, kOtherSize).has_value(); }, 30);
    }
    bool menuShown() const { return server->mappedWindowOfSize(kMenuW, kMenuH).has_value(); }
    void openMenu() {
        ASSERT_TRUE(server->click(kNotNowX + kButtonW / 2, kNotNowY + kButtonH / 2));
        ASSERT_TRUE(xvfb::eventually([&] { return menuShown(); }, 30)) << "the menu opened";
    }
    // Whether some client holds the pointer: a grab of our own then fails.
    bool pointerTaken() const {
        Display* d = server->connection();
        int result = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0,
                                  CurrentTime);
        if (result == GrabSuccess) XUngrabPointer(d, CurrentTime);
        XSync(d, False);
        return result != GrabSuccess;
    }
    pid_t xlogo = -1;
};

TEST_F(PopUpMenuOutsideClickE2E, ClickInAnotherProgramClosesTheMenuWithoutAnAnswer) {
    if (!xvfb::findProgram("xlogo")) GTEST_SKIP() << "xlogo (x11-apps) is not installed";
    ASSERT_TRUE(startOtherProgram()) << "xlogo's window was mapped";
    startPrograms();
    schedule("dup-1", kReminder, true);
    ASSERT_TRUE(xvfb::eventually([&] { return cardShownInPlace(); }, 60)) << peer->output();
    EXPECT_FALSE(pointerTaken()) << "no menu, no grab";

    // A left click, then a right click, in the other program's window: each closes the menu, and
    // the program lets the pointer go.
    for (int button : {1, 3}) {
        SCOPED_TRACE("button " + std::to_string(button));
        openMenu();
        EXPECT_TRUE(xvfb::eventually([&] { return pointerTaken(); }, 30)) << "the open menu holds the pointer";
        ASSERT_EQ(xvfb::run({"xdotool", "mousemove", std::to_string(kOtherX + kOtherSize / 2),
                             std::to_string(kOtherY + kOtherSize / 2), "click", std::to_string(button)}),
                  0);
        ASSERT_TRUE(xvfb::eventually([&] { return !menuShown(); }, 30)) << "the menu closed\n" << program->output();
        EXPECT_TRUE(xvfb::eventually([&] { return !pointerTaken(); }, 30)) << "the pointer was let go";
        EXPECT_TRUE(cardShownInPlace()) << "the notification stays";
    }
    keepScreen("display-e2e-menu-closed-by-outside-click");

    // Opened again, a click on the second row chooses it. The link keeps its order, so an answer
    // for either outside click would have reached the peer before this one.
    openMenu();
    ASSERT_TRUE(xvfb::eventually(
        [&] { return xvfb::near(server->pixel(kNotNowX + kMenuW - 6, kRow1Y + 12), 255, 255, 255, 2); }, 30))
        << "the rows are drawn";
    ASSERT_TRUE(server->click(kNotNowX + kMenuW - 6, kRow1Y + 12));
    ASSERT_TRUE(peer->waitFor("\"identifier\":\"tomorrow\"", 30)) << peer->output();
    EXPECT_EQ(peer->count("handleAdditionalAction:forNotification:"), 1) << peer->output();
    EXPECT_EQ(peer->count("handleActionForNotification:"), 0) << peer->output();
    EXPECT_EQ(peer->count("handleCloseForNotification:"), 0) << peer->output();
    EXPECT_TRUE(xvfb::eventually([&] { return cardGone() && !menuShown(); }, 30)) << "both windows closed";
    EXPECT_TRUE(xvfb::eventually([&] { return !pointerTaken(); }, 30));
}

}  // namespace
