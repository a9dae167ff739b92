/*
 * Tests for point hit-testing at rectangle edges, point conversion between flipped and unflipped
 * views, window and screen, hit-testing order, and the window and superview links as views move
 * between parents. The last two tests check how the screen setting text is parsed and what
 * mainScreen falls back to when QEL_SCREEN is malformed. The screen tests use AppKitTest, so each
 * one starts with virtual time and a fresh main run loop.
 */
#include <gtest/gtest.h>

#include "AppKitTestSupport.h"
#include "AppKit/Box.h"
#include "AppKit/Geometry.h"
#include "AppKit/View.h"
#include "AppKit/Window.h"

using namespace appkit;

// The rect spans x 10 to 110 and y 10 to 60. The left edge counts as inside and the right edge
// does not. Which horizontal edge counts depends on flippedness: unflipped, maxY 60 is in and minY
// 10 is out; flipped, it is the other way round.
TEST(Geometry, MouseInRectCountsOneHorizontalEdgeByFlippedness) {
    const Rect r{10, 10, 100, 50};
    struct Case {
        Point p;
        bool flipped;
        bool inside;
    } cases[] = {
        {{10, 30}, false, true},   {{110, 30}, false, false},  // left edge in, right edge out
        {{50, 10}, false, false},  {{50, 60}, false, true},  // unflipped: bottom out, top in
        {{50, 10}, true, true},    {{50, 60}, true, false},  // flipped: top (minY) in, maxY out
        {{9.9, 30}, false, false}, {{50, 35}, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mouseInRect(c.p, r, c.flipped), c.inside) << toString(c.p) << " flipped=" << c.flipped;
}

TEST(View, ConvertsPointsThroughFlippedAndUnflippedParents) {
    auto window = Window::make({200, 300, 400, 200});
    auto root = View::make();
    window->setContentView(root);
    ASSERT_EQ(root->frame(), (Rect{0, 0, 400, 200}));
    // In the unflipped root this view spans y 20 to 120, so its top, which is its own origin, sits
    // at y 120 in the window.
    auto flipped = View::make({50, 20, 200, 100});
    flipped->setFlipped(true);
    root->addSubview(flipped);
    auto inner = View::make({10, 10, 50, 30});  // 10 points below the flipped parent's top
    flipped->addSubview(inner);

    // The inner view's bottom-left corner: flipped parent's top is at y = 120 in the window.
    Point corner = inner->convertPointToView({0, 0}, nullptr);
    // The inner view is unflipped, so its (0, 0) is its bottom-left, 10 + 30 = 40 below the
    // flipped parent's top. That is the (10, 40) checked below. In the window that gives x 50 + 10
    // = 60 and y 120 - 40 = 80, and adding the window origin (200, 300) gives (260, 380) on
    // screen.
    EXPECT_EQ(corner, (Point{60, 80}));
    EXPECT_EQ(inner->convertPointFromView({60, 80}, nullptr), (Point{0, 0}));
    // In the flipped view's own coordinates the window's top-left of it is its origin.
    EXPECT_EQ(flipped->convertPointFromView({50, 120}, nullptr), (Point{0, 0}));
    EXPECT_EQ(inner->convertPointToView({0, 0}, flipped.get()), (Point{10, 40}));
    EXPECT_EQ(window->convertPointToScreen(corner), (Point{260, 380}));
}

TEST(View, HitTestFindsTopmostVisibleViewUnderThePoint) {
    auto window = Window::make({0, 0, 300, 100});
    auto root = View::make();
    window->setContentView(root);
    auto below = View::make({0, 0, 200, 100});
    auto above = View::make({100, 0, 200, 100});
    root->addSubview(below);
    root->addSubview(above);
    // At x 150 both subviews cover the point, and the one added last wins. Hidden views are passed
    // over. At 250 only root covers the point, and 350 is past root's width of 300, so the result
    // is nullptr.
    EXPECT_EQ(root->hitTest({50, 50}), below);
    EXPECT_EQ(root->hitTest({150, 50}), above);
    above->setHidden(true);
    EXPECT_EQ(root->hitTest({150, 50}), below);
    EXPECT_EQ(root->hitTest({250, 50}), root);
    EXPECT_EQ(root->hitTest({350, 50}), nullptr);
}

TEST(View, TreeKeepsWindowAndSuperviewInStep) {
    auto window = Window::make({0, 0, 100, 100});
    auto root = View::make();
    auto child = View::make({0, 0, 10, 10});
    root->addSubview(child);
    EXPECT_EQ(child->window(), nullptr);
    window->setContentView(root);
    EXPECT_EQ(child->window(), window);
    // Setting the box's content view moves child out of root and sizes it to the box's 60x40
    // bounds, which leaves box as root's only subview.
    auto box = std::make_shared<Box>(Rect{0, 0, 60, 40});
    root->addSubview(box);
    box->setContentView(child);
    EXPECT_EQ(child->superview(), box);
    EXPECT_EQ(child->frame(), (Rect{0, 0, 60, 40}));
    EXPECT_TRUE(root->subviews().size() == 1 && root->subviews()[0] == box);
    box->setContentView(nullptr);
    EXPECT_EQ(child->superview(), nullptr);
    EXPECT_EQ(child->window(), nullptr);
    root->addSubview(root);  // a view never becomes its own subview
    EXPECT_EQ(root->superview(), nullptr);
}

class ScreenTest : public AppKitTest {};

// Entries are WIDTHxHEIGHT with an optional +X+Y, separated by commas. "none" gives an empty list,
// while malformed text, a zero size or an overflowing number gives nullopt. mainScreen is the
// first frame given.
TEST_F(ScreenTest, SettingGivesScreensOrNone) {
    struct Case {
        std::string text;
        std::optional<std::vector<Rect>> frames;
    } cases[] = {
        {"1440x900", std::vector<Rect>{{0, 0, 1440, 900}}},
        {"2560x1440", std::vector<Rect>{{0, 0, 2560, 1440}}},
        {"1440x900,2560x1440+1440+0", std::vector<Rect>{{0, 0, 1440, 900}, {1440, 0, 2560, 1440}}},
        {"none", std::vector<Rect>{}},
        {"1440", std::nullopt},
        {"0x900", std::nullopt},
        {"1440x900;rm", std::nullopt},
        // Digits that no double holds: malformed, not a crash.
        {"1" + std::string(400, '0') + "x900", std::nullopt},
        {"1440x900+" + std::string(400, '9') + "+0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Screen::parseScreenSetting(c.text), c.frames) << c.text;
    Screen::setScreens({});
    EXPECT_EQ(Screen::mainScreen(), nullptr);
    Screen::setScreens({{0, 0, 2560, 1440}, {2560, 0, 1440, 900}});
    ASSERT_NE(Screen::mainScreen(), nullptr);
    EXPECT_EQ(Screen::mainScreen()->frame(), (Rect{0, 0, 2560, 1440}));
}

TEST_F(ScreenTest, AMalformedSettingFallsBackWithAMessage) {
    Screen::resetScreens();
    ::setenv("QEL_SCREEN", ("1" + std::string(400, '0') + "x900").c_str(), 1);
    ::testing::internal::CaptureStderr();
    auto main = Screen::mainScreen();
    std::string message = ::testing::internal::GetCapturedStderr();
    ::unsetenv("QEL_SCREEN");
    // The variable is unset and the screens reset before any assertion, because a failing ASSERT
    // returns early and would otherwise leave the setting behind for later tests.
    Screen::resetScreens();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->frame(), (Rect{0, 0, 1440, 900}));
    EXPECT_NE(message.find("QEL_SCREEN"), std::string::npos) << message;
}
