// The toolkit on a real X server: windows placed from bottom-left coordinates, painted, moved,
// stacked, a modal alert answered by a pointer click, and global monitors that see presses
// elsewhere on the screen by taking the pointer.

#include "AppKit/Alert.h"
#include "AppKit/Application.h"
#include "AppKit/Button.h"
#include "AppKit/Screen.h"
#include "AppKit/View.h"
#include "AppKit/Window.h"
#include "AppKit/X11Backend.h"
#include "Foundation/RunLoop.h"
#include "Foundation/Timer.h"
#include "XvfbSupport.h"

#include <X11/extensions/Xrandr.h>

using appkit::Alert;
using appkit::Color;
using appkit::kAlertSecondButtonReturn;
using appkit::kStatusWindowLevel;
using appkit::Rect;
using appkit::View;
using appkit::X11Backend;
using AWindow = appkit::Window;

namespace {

// The toolkit places windows by their bottom-left corner and X by the top-left, so the tests turn
// a toolkit y into an X y as 800 minus y minus height.
constexpr int kScreenWidth = 1280, kScreenHeight = 800;

// One Xvfb server serves every test of the suite; each test makes its own windows and closes them,
// so that a later test's lookups by size find only its own.
class X11BackendTest : public ::testing::Test {
protected:
    // DISPLAY is set only when Xvfb came up, so a failed start reaches SetUp as a skip rather than
    // an error.
    static void SetUpTestSuite() {
        server = new xvfb::Server(kScreenWidth, kScreenHeight);
        if (server->started()) {
            ::setenv("DISPLAY", server->display().c_str(), 1);
            ::unsetenv("QEL_HEADLESS");
        }
    }
    // Deleting the server closes its connection and stops Xvfb, with SIGKILL when SIGTERM has not
    // ended it within 10 seconds.
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server->started()) GTEST_SKIP() << "Xvfb is not installed or did not start";
        if (!xvfb::findProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        // The backend has to connect to the DISPLAY set for the suite; each test relies on that
        // connection.
        ASSERT_TRUE(X11Backend::connectIfDisplayed());
    }
    // Runs the main run loop until `done`, with a deadline for a loaded machine.
    static bool runUntil(const std::function<bool()>& done) { return foundation::RunLoop::main().runUntil(done, 30); }
    static xvfb::Server* server;
};

xvfb::Server* X11BackendTest::server = nullptr;

// True only when a window was found and its top-left corner, in X's top-down coordinates, is (x,
// y).
bool at(const std::optional<xvfb::Server::Geometry>& g, int x, int y) { return g && g->x == x && g->y == y; }

TEST_F(X11BackendTest, WindowIsPlacedPaintedMovedAndClosed) {
    auto screen = appkit::Screen::mainScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->frame(), Rect(0, 0, kScreenWidth, kScreenHeight)) << "the main screen is the X screen";

    // Bottom-left (100, 200), 240 by 120, so on X it spans x 100 to 340 and y 480 to 600.
    auto window = AWindow::make({100, 200, 240, 120});
    auto root = View::make({0, 0, 240, 120});
    root->layer().backgroundColor = Color::colorWithRGB255(54, 154, 204);
    window->setContentView(root);
    window->setLevel(kStatusWindowLevel);
    window->makeKeyAndOrderFront(nullptr);
    // Bottom-left 200 with a height of 120: the top edge is 800 - 320 = 480 from the top.
    ASSERT_TRUE(runUntil([&] {
        // (220, 590) lies inside that span, 10 above the window's bottom edge.
        return at(server->mappedWindowOfSize(240, 120), 100, 480) && xvfb::near(server->pixel(220, 590), 54, 154, 204);
    })) << "placed and painted";
    EXPECT_NE(X11Backend::xWindowOf(*window), 0u);

    // A change is painted on a later turn, not at once.
    root->layer().backgroundColor = Color::colorWithRGB255(241, 141, 18);
    root->setNeedsDisplay(true);
    // Read straight after setNeedsDisplay the pixel still has the old colour, because painting
    // waits for a turn of the run loop.
    EXPECT_TRUE(xvfb::near(server->pixel(220, 590), 54, 154, 204));
    ASSERT_TRUE(runUntil([&] { return xvfb::near(server->pixel(220, 590), 241, 141, 18); }));

    window->setFrameOrigin({300, 100});
    // Origin (300, 100) with height 120 gives a top of 800 - 100 - 120 = 580.
    ASSERT_TRUE(runUntil([&] { return at(server->mappedWindowOfSize(240, 120), 300, 580); }));

    // A window of a lower level ordered front later stays below.
    auto low = AWindow::make({320, 120, 240, 121});
    // A height of 121 tells this window apart from the first, since every lookup goes by size.
    low->setContentView(View::make({0, 0, 240, 121}));
    low->orderFront(nullptr);
    ASSERT_TRUE(runUntil([&] { return server->mappedWindowOfSize(240, 121).has_value(); }));
    // A single snapshot, bottom to top; index gives -1 for a height not in it, and a lower index
    // is lower in the stack.
    auto stack = server->mappedWindows();
    auto index = [&](int h) {
        for (std::size_t i = 0; i < stack.size(); ++i)
            if (stack[i].second.height == h) return int(i);
        return -1;
    };
    EXPECT_LT(index(121), index(120)) << "level 25 is above level 0";

    // Both are closed and their absence awaited so that no window stays mapped for the next test.
    window->close();
    low->close();
    ASSERT_TRUE(
        runUntil([&] { return !server->mappedWindowOfSize(240, 120) && !server->mappedWindowOfSize(240, 121); }));
}

TEST_F(X11BackendTest, ChildWindowIsStackedDirectlyAboveItsParentAndMovesWithIt) {
    // The heights 101, 102 and 103 tag parent, child and other in the stack.
    auto parent = AWindow::make({100, 100, 200, 101});
    parent->setContentView(View::make({0, 0, 200, 101}));
    parent->setLevel(kStatusWindowLevel);
    auto other = AWindow::make({150, 150, 200, 103});
    other->setContentView(View::make({0, 0, 200, 103}));
    other->setLevel(kStatusWindowLevel);
    // The child gets no setLevel, so it keeps the default level, below its status-level parent's.
    auto child = AWindow::make({120, 80, 100, 102});
    child->setContentView(View::make({0, 0, 100, 102}));
    parent->orderFront(nullptr);
    child->orderFront(nullptr);
    other->orderFront(nullptr);
    parent->addChildWindow(child, static_cast<appkit::WindowOrderingMode>(1));  // above (Xlib has a macro of that name)
    // Unlike the earlier lambda, this one reads the stack on every call, because runUntil polls
    // it.
    auto index = [&](int h) {
        auto stack = server->mappedWindows();
        for (std::size_t i = 0; i < stack.size(); ++i)
            if (stack[i].second.height == h) return int(i);
        return -1;
    };
    ASSERT_TRUE(runUntil([&] { return index(101) >= 0 && index(102) >= 0 && index(103) >= 0; }));
    EXPECT_EQ(index(102), index(101) + 1) << "a normal-level child lies directly above its status-level parent";
    EXPECT_GT(index(103), index(102)) << "a later window of the parent's level stays above both";

    parent->setFrameOrigin({300, 100});
    // The child's origin (120, 80) moves with the parent's +200 in x to 320; its top is 800 - 80 -
    // 102 = 618.
    ASSERT_TRUE(runUntil([&] { return at(server->mappedWindowOfSize(100, 102), 320, kScreenHeight - 80 - 102); }))
        << "the child moved with its parent";
    parent->removeChildWindow(child);
    ASSERT_TRUE(runUntil([&] { return index(102) < index(101); })) << "no longer a child: back to its own level";
    for (auto& w : {parent, child, other}) w->close();
}

TEST_F(X11BackendTest, MainScreenIsThePrimaryMonitor) {
    Display* d = server->connection();
    ::Window root = DefaultRootWindow(d);
    // Adds a RandR monitor of half the screen's width, the full height, at (x, 0); mwidth and
    // mheight are its size in millimetres.
    auto monitor = [&](const char* name, int x, bool primary) {
        XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
        m->name = XInternAtom(d, name, False);
        m->primary = primary;
        m->x = x;
        m->y = 0;
        m->width = kScreenWidth / 2;
        m->height = kScreenHeight;
        m->mwidth = 200;
        m->mheight = 250;
        XRRSetMonitor(d, root, m);
        XFree(m);
    };
    monitor("QEL-LEFT", 0, false);
    monitor("QEL-RIGHT", kScreenWidth / 2, true);
    XSync(d, False);
    // The screens are read before the monitors are deleted, and the assertions come after the
    // deletion, so a failing assertion cannot leave the monitors on the shared server.
    auto screens = appkit::Screen::screens();
    auto main = appkit::Screen::mainScreen();
    XRRDeleteMonitor(d, root, XInternAtom(d, "QEL-LEFT", False));
    XRRDeleteMonitor(d, root, XInternAtom(d, "QEL-RIGHT", False));
    XSync(d, False);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->frame(), Rect(kScreenWidth / 2, 0, kScreenWidth / 2, kScreenHeight))
        << "the primary monitor, on the right";
    ASSERT_GE(screens.size(), 2u) << "the server's own monitor may be listed too";
    EXPECT_EQ(screens.front()->frame(), main->frame()) << "the primary monitor comes first";
    EXPECT_TRUE(std::any_of(screens.begin(), screens.end(),
                            [](const auto& s) { return s->frame() == Rect(0, 0, kScreenWidth / 2, kScreenHeight); }));
    // Asked again after the deletion, mainScreen falls back to the whole X screen.
    EXPECT_EQ(appkit::Screen::mainScreen()->frame(), Rect(0, 0, kScreenWidth, kScreenHeight))
        << "without monitors of its own, the X screen";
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
            // Once a click has gone out, later firings do nothing, even while the window is still
            // mapped.
            if (clicked) return;
            auto shown = server->mappedWindowOfSize(420, 150);
            if (!shown) return;
            auto cancel = alert->buttons()[1]->frame();
            // The button frame is bottom-left within the 150-high window; 150 - midY turns it
            // top-down, and the window's top-left makes it a screen point.
            clicked = server->click(shown->x + int(cancel.midX()), shown->y + 150 - int(cancel.midY()));
        },
        foundation::kCommonModes);
    EXPECT_EQ(alert->runModal(), kAlertSecondButtonReturn);
    // Invalidated here so that no later firing touches alert and clicked after the test has ended.
    timer->invalidate();
    EXPECT_TRUE(clicked);
    ASSERT_TRUE(runUntil([&] { return !server->mappedWindowOfSize(420, 150); })) << "the alert's window goes away";
}

// Whether another client could take the pointer now (it lets it go at once).
bool pointerIsFree(Display* d) {
    // The grab fails when another client already holds the pointer; a grab that succeeds is
    // released at once, and XSync makes sure the release has reached the server before the result
    // is used.
    int result =
        XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
    if (result == GrabSuccess) XUngrabPointer(d, CurrentTime);
    XSync(d, False);
    return result == GrabSuccess;
}

TEST_F(X11BackendTest, GlobalMonitorTakesThePointerAndSeesPressesOutsideTheProgram) {
    using appkit::Event;
    using appkit::EventPtr;
    using appkit::EventType;
    auto window = AWindow::make({100, 200, 240, 120});
    window->setContentView(View::make({0, 0, 240, 120}));
    window->orderFront(nullptr);
    ASSERT_TRUE(runUntil([&] { return server->mappedWindowOfSize(240, 120).has_value(); }));
    ASSERT_TRUE(pointerIsFree(server->connection())) << "no monitor, no grab";

    std::vector<EventPtr> global, local;
    // Records each event delivered to this program's own windows and passes it on unchanged.
    auto localMonitor = Event::addLocalMonitorForEventsMatchingMask(appkit::kEventMaskAny, [&](const EventPtr& e) {
        local.push_back(e);
        return e;
    });
    // A monitor of other events leaves the pointer alone.
    auto keys =
        Event::addGlobalMonitorForEventsMatchingMask(appkit::eventMask(EventType::KeyDown), [](const EventPtr&) {});
    EXPECT_TRUE(pointerIsFree(server->connection()));
    auto monitor = Event::addGlobalMonitorForEventsMatchingMask(
        appkit::eventMask(EventType::LeftMouseDown) | appkit::eventMask(EventType::RightMouseDown),
        [&](const EventPtr& e) { global.push_back(e); });
    EXPECT_FALSE(pointerIsFree(server->connection())) << "the pointer is taken while the monitor is installed";

    // A left press on the desktop, then a right one: both are other programs' presses.
    ASSERT_TRUE(server->click(900, 100));
    // The press is at X (900, 100), so its expected location in bottom-up screen coordinates is
    // (900, 700).
    ASSERT_TRUE(runUntil([&] { return global.size() == 1; }));
    ASSERT_EQ(xvfb::run({"xdotool", "mousemove", "1000", "650", "click", "3"}), 0);
    ASSERT_TRUE(runUntil([&] { return global.size() == 2; }));
    EXPECT_EQ(global[0]->type(), EventType::LeftMouseDown);
    EXPECT_EQ(global[1]->type(), EventType::RightMouseDown);
    EXPECT_FALSE(global[0]->window()) << "meant for another program";
    EXPECT_EQ(global[0]->locationInWindow(), appkit::Point(900, kScreenHeight - 100)) << "in screen coordinates";
    // xdotool left the pointer at X (1000, 650), that is (1000, 150) bottom-up.
    EXPECT_EQ(Event::mouseLocation(), appkit::Point(1000, kScreenHeight - 650));
    EXPECT_TRUE(local.empty()) << "nothing of it reaches this program's own windows: " << local.size();

    // A press on the program's own window is its own, with its place in the window, and no
    // global monitor hears of it; its release comes to the same window.
    ASSERT_TRUE(server->click(150, kScreenHeight - 200 - 30));
    // Two local events, the press and its release.
    ASSERT_TRUE(runUntil([&] { return local.size() == 2; }));
    EXPECT_EQ(local[0]->type(), EventType::LeftMouseDown);
    EXPECT_EQ(local[0]->window(), window);
    // X (150, 570) is 800 - 570 = 230 bottom-up, 30 above the window's bottom edge at 200, and 50
    // right of its left edge at 100.
    EXPECT_EQ(local[0]->locationInWindow(), appkit::Point(50, 30));
    EXPECT_EQ(local[1]->type(), EventType::LeftMouseUp);
    EXPECT_EQ(global.size(), 2u);

    Event::removeMonitor(monitor);
    // The key monitor is still installed here, yet the pointer is free: only the press monitor
    // held it.
    EXPECT_TRUE(pointerIsFree(server->connection())) << "the pointer is let go with the last monitor of presses";
    Event::removeMonitor(keys);
    Event::removeMonitor(localMonitor);
    window->close();
}

}  // namespace
