// The toolkit on a real X server: windows placed from bottom-left coordinates, painted, moved,
// stacked, and a modal alert answered by a pointer click.

#include "AppKit/Alert.h"
#include "AppKit/Button.h"
#include "AppKit/Screen.h"
#include "AppKit/View.h"
#include "AppKit/Window.h"
#include "AppKit/X11Backend.h"
#include "Foundation/RunLoop.h"
#include "Foundation/Timer.h"
#include "XvfbSupport.h"

using appkit::Alert;
using appkit::Color;
using appkit::Rect;
using appkit::View;
using appkit::X11Backend;
using appkit::kAlertSecondButtonReturn;
using appkit::kStatusWindowLevel;
using AWindow = appkit::Window;

namespace {

constexpr int kScreenWidth = 1280, kScreenHeight = 800;

class X11BackendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new xvfb::Server(kScreenWidth, kScreenHeight);
        if (server->started()) {
            ::setenv("DISPLAY", server->display().c_str(), 1);
            ::unsetenv("QEL_HEADLESS");
        }
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server->started()) GTEST_SKIP() << "Xvfb is not installed or did not start";
        if (!xvfb::findProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(X11Backend::connectIfDisplayed());
    }
    // Runs the main run loop until `done`, with a deadline for a loaded machine.
    static bool runUntil(const std::function<bool()>& done) {
        return foundation::RunLoop::main().runUntil(done, 30);
    }
    static xvfb::Server* server;
};

xvfb::Server* X11BackendTest::server = nullptr;

bool at(const std::optional<xvfb::Server::Geometry>& g, int x, int y) { return g && g->x == x && g->y == y; }

TEST_F(X11BackendTest, WindowIsPlacedPaintedMovedAndClosed) {
    auto screen = appkit::Screen::mainScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->frame(), Rect(0, 0, kScreenWidth, kScreenHeight)) << "the main screen is the X screen";

    auto window = AWindow::make({100, 200, 240, 120});
    auto root = View::make({0, 0, 240, 120});
    root->layer().backgroundColor = Color::colorWithRGB255(54, 154, 204);
    window->setContentView(root);
    window->setLevel(kStatusWindowLevel);
    window->makeKeyAndOrderFront(nullptr);
    // Bottom-left 200 with a height of 120: the top edge is 800 - 320 = 480 from the top.
    ASSERT_TRUE(runUntil([&] {
        return at(server->mappedWindowOfSize(240, 120), 100, 480) && xvfb::near(server->pixel(220, 590), 54, 154, 204);
    })) << "placed and painted";
    EXPECT_NE(X11Backend::xWindowOf(*window), 0u);

    // A change is painted on a later turn, not at once.
    root->layer().backgroundColor = Color::colorWithRGB255(241, 141, 18);
    root->setNeedsDisplay(true);
    EXPECT_TRUE(xvfb::near(server->pixel(220, 590), 54, 154, 204));
    ASSERT_TRUE(runUntil([&] { return xvfb::near(server->pixel(220, 590), 241, 141, 18); }));

    window->setFrameOrigin({300, 100});
    ASSERT_TRUE(runUntil([&] { return at(server->mappedWindowOfSize(240, 120), 300, 580); }));

    // A window of a lower level ordered front later stays below.
    auto low = AWindow::make({320, 120, 240, 121});
    low->setContentView(View::make({0, 0, 240, 121}));
    low->orderFront(nullptr);
    ASSERT_TRUE(runUntil([&] { return server->mappedWindowOfSize(240, 121).has_value(); }));
    auto stack = server->mappedWindows();
    auto index = [&](int h) {
        for (std::size_t i = 0; i < stack.size(); ++i)
            if (stack[i].second.height == h) return int(i);
        return -1;
    };
    EXPECT_LT(index(121), index(120)) << "level 25 is above level 0";

    window->close();
    low->close();
    ASSERT_TRUE(runUntil([&] { return !server->mappedWindowOfSize(240, 120) && !server->mappedWindowOfSize(240, 121); }));
}

TEST_F(X11BackendTest, ModalAlertIsAWindowAnsweredByAClick) {
    auto alert = std::make_shared<Alert>();
    alert->setMessageText("Clean now?");
    alert->addButtonWithTitle("Clean");
    alert->addButtonWithTitle("Cancel");
    bool clicked = false;
    // Runs inside the modal loop: once the alert is on screen, click its second button.
    auto timer = foundation::Timer::scheduled(
        0.05, true,
        [&](foundation::Timer&) {
            if (clicked) return;
            auto shown = server->mappedWindowOfSize(420, 150);
            if (!shown) return;
            auto cancel = alert->buttons()[1]->frame();
            clicked = server->click(shown->x + int(cancel.midX()), shown->y + 150 - int(cancel.midY()));
        },
        foundation::kCommonModes);
    EXPECT_EQ(alert->runModal(), kAlertSecondButtonReturn);
    timer->invalidate();
    EXPECT_TRUE(clicked);
    ASSERT_TRUE(runUntil([&] { return !server->mappedWindowOfSize(420, 150); })) << "the alert's window goes away";
}

}  // namespace
