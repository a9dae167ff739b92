/*
 * Tests window event handling against a fixture window at (100,100), 300×100, whose content view
 * holds an "OK" button at (200,30,80,40) that sends clicked: to a ClickTarget. post() queues mouse
 * events on the window. They are then either taken by nextEvent, which filters by mask and can
 * peek, or handled by the fixture's drain(), after which no events are left pending. Further tests
 * cover local and global event monitors, child windows following their parent, key-window changes,
 * and the QEL_HEADLESS_CLICK settings that click a view by identifier once its window comes to the
 * front.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "AppKitTestSupport.h"
#include "AppKit/Application.h"
#include "AppKit/Bindings.h"
#include "AppKit/Button.h"
#include "AppKit/Event.h"
#include "AppKit/View.h"
#include "AppKit/Window.h"
#include "Dispatch/Queue.h"
#include "Foundation/Timer.h"

using namespace appkit;

namespace {

// Counts action calls and keeps every sender in order, so tests can check both how many clicks
// arrived and which control sent them.
class ClickTarget : public foundation::Object {
    QEL_OBJECT_CLASS("AppKitTestsClickTarget")
public:
    int clicks = 0;
    std::vector<foundation::ObjectPtr> senders;
    void clicked(const foundation::ObjectPtr& sender) {
        ++clicks;
        senders.push_back(sender);
    }
};
QEL_REGISTER_CLASS(ClickTarget, "NSObject");
// Binds the selector string "clicked:", which the fixture's button names as its action, to the
// member function.
QEL_REGISTER_BINDINGS(ClickTarget) { b.action("clicked:", &ClickTarget::clicked); }

class EventTest : public AppKitTest {
protected:
    // The button is added after the content view is set, and makeKeyAndOrderFront comes last, so
    // every test starts with the window key and visible.
    void SetUp() override {
        AppKitTest::SetUp();
        window = Window::make({100, 100, 300, 100});
        window->setContentView(View::make());
        button = Button::buttonWithTitle("OK", target, "clicked:");
        button->setFrame({200, 30, 80, 40});
        window->contentView()->addSubview(button);
        window->makeKeyAndOrderFront(nullptr);
    }
    // Points are in window coordinates, where the button covers x 200–280 and y 30–70.
    void post(EventType type, Point p) { window->postEvent(Event::mouseEvent(type, p, window)); }

    WindowPtr window;
    // Created during construction, so the target already exists when SetUp hands it to the button.
    std::shared_ptr<ClickTarget> target = std::make_shared<ClickTarget>();
    std::shared_ptr<Button> button;
};

}  // namespace

// Of the three queued events, the LeftMouseUp mask takes only the middle one and leaves two. A
// peek with any mask then returns the oldest, RightMouseDown, and the count stays at 2.
TEST_F(EventTest, NextEventTakesOnlyMatchingEventsAndLeavesOthersQueued) {
    post(EventType::RightMouseDown, {1, 1});
    post(EventType::LeftMouseUp, {2, 2});
    post(EventType::RightMouseUp, {3, 3});
    auto up = window->nextEvent(eventMask(EventType::LeftMouseUp));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->type(), EventType::LeftMouseUp);
    EXPECT_EQ(up->locationInWindow(), (Point{2, 2}));
    EXPECT_EQ(window->pendingEventCount(), 2u);
    // The final false makes this a peek: the event is returned but stays queued. There is no
    // deadline, and the wait would run in EventTracking mode.
    auto peek = window->nextEvent(kEventMaskAny, std::nullopt, foundation::RunLoopMode::EventTracking, false);
    EXPECT_EQ(peek->type(), EventType::RightMouseDown);
    EXPECT_EQ(window->pendingEventCount(), 2u);
}

// With nothing queued, nextEvent runs the loop in EventTracking mode. The main-queue block runs
// there and posts the release that ends the wait, while the default-mode timer stays unfired.
TEST_F(EventTest, NextEventWaitsInTrackingModeUntilAnEventComes) {
    int defaultTimerFired = 0;
    auto t = foundation::Timer::scheduled(0, false, [&](foundation::Timer&) { ++defaultTimerFired; });
    foundation::RunLoopMode seenMode = foundation::RunLoopMode::Default;
    dispatch::Queue::main()->async([&] {
        seenMode = foundation::RunLoop::main().currentMode();
        post(EventType::LeftMouseUp, {5, 5});
    });
    auto up = window->nextEvent(eventMask(EventType::LeftMouseUp));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(seenMode, foundation::RunLoopMode::EventTracking);
    EXPECT_EQ(defaultTimerFired, 0) << "default-mode timers wait while the mouse is tracked";
    // A deadline of the fixture clock's current time has already passed, so nextEvent returns null
    // instead of waiting.
    EXPECT_EQ(window->nextEvent(kEventMaskAny, clock->now()), nullptr) << "a deadline that passed returns none";
}

// With the button at x 200–280, y 30–70: a press at (210,40) and release at (270,60) are both
// inside, giving 1 click. A release at x 150 is outside, giving 0. A press at x 50 gives 0 even
// though the release is inside.
TEST_F(EventTest, ButtonSendsItsActionOnlyWhenReleasedInside) {
    struct Case {
        Point down, up;
        int clicks;
    } cases[] = {
        {{210, 40}, {270, 60}, 1},  // inside, inside
        {{210, 40}, {150, 40}, 0},  // inside, released outside
        {{50, 40}, {210, 40}, 0},  // pressed elsewhere
    };
    for (const auto& c : cases) {
        target->clicks = 0;
        post(EventType::LeftMouseDown, c.down);
        post(EventType::LeftMouseUp, c.up);
        drain();
        EXPECT_EQ(target->clicks, c.clicks) << toString(c.down) << " -> " << toString(c.up);
        // The queue ends empty in every case, including those where no click results.
        EXPECT_EQ(window->pendingEventCount(), 0u);
    }
    ASSERT_FALSE(target->senders.empty());
    // The action receives the button itself as its sender.
    EXPECT_EQ(target->senders[0], button);
    // A disabled button ignores a press and release that are both inside it.
    button->setEnabled(false);
    target->clicks = 0;
    post(EventType::LeftMouseDown, {210, 40});
    post(EventType::LeftMouseUp, {210, 40});
    drain();
    EXPECT_EQ(target->clicks, 0);
}

// The local monitor returns an empty EventPtr, which swallows the press, so the release alone
// clicks nothing. The global monitor sees only events posted with postGlobalEvent, and only those
// matching its RightMouseDown mask. Once both monitors are removed, the same press and release
// click once.
TEST_F(EventTest, LocalMonitorsSeeEventsFirstAndMaySwallowThem) {
    int seen = 0;
    auto monitor =
        Event::addLocalMonitorForEventsMatchingMask(eventMask(EventType::LeftMouseDown), [&](const EventPtr&) {
            ++seen;
            return EventPtr();  // swallowed: the button never sees the press
        });
    int global = 0;
    auto globalMonitor = Event::addGlobalMonitorForEventsMatchingMask(eventMask(EventType::RightMouseDown),
                                                                      [&](const EventPtr&) { ++global; });
    post(EventType::LeftMouseDown, {210, 40});
    post(EventType::LeftMouseUp, {210, 40});
    drain();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(target->clicks, 0);
    Application::shared()->postGlobalEvent(Event::mouseEvent(EventType::RightMouseDown, {0, 0}, nullptr));
    Application::shared()->postGlobalEvent(Event::mouseEvent(EventType::LeftMouseDown, {0, 0}, nullptr));
    EXPECT_EQ(global, 1);
    EXPECT_EQ(seen, 1) << "local monitors do not see other applications' events";
    Event::removeMonitor(monitor);
    Event::removeMonitor(globalMonitor);
    post(EventType::LeftMouseDown, {210, 40});
    post(EventType::LeftMouseUp, {210, 40});
    drain();
    EXPECT_EQ(target->clicks, 1);
}

// The parent moves from (100,100) to (120,90), a shift of (+20,−10), so the child moves from
// (150,50) to (170,40). After close the child is detached and stays put when the parent moves
// again.
TEST_F(EventTest, ChildWindowsMoveWithTheirParentAndLeaveWhenClosed) {
    auto child = Window::make({150, 50, 40, 40});
    window->addChildWindow(child, WindowOrderingMode::Above);
    EXPECT_TRUE(child->isVisible());
    window->setFrameOrigin({120, 90});
    EXPECT_EQ(child->frame().origin, (Point{170, 40}));
    child->close();
    EXPECT_TRUE(window->childWindows().empty());
    EXPECT_EQ(child->parentWindow(), nullptr);
    window->setFrameOrigin({0, 0});
    EXPECT_EQ(child->frame().origin, (Point{170, 40}));
}

// Bringing another window to the front takes key status from the fixture window. Closing that key
// window leaves the application with no key window at all. A closed window can still be brought
// back.
TEST_F(EventTest, KeyWindowFollowsOrderingAndClose) {
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(Application::shared()->keyWindow(), window);
    auto other = Window::make({0, 0, 10, 10});
    other->makeKeyAndOrderFront(nullptr);
    EXPECT_FALSE(window->isKeyWindow());
    other->close();
    EXPECT_FALSE(other->isVisible());
    EXPECT_EQ(Application::shared()->keyWindow(), nullptr);
    other->makeKeyAndOrderFront(nullptr);  // a closed window comes back
    EXPECT_TRUE(other->isVisible());
}

// A delay that cannot be read is told on standard error, as QEL_SCREEN's is, and the default of
// one second is used.
TEST_F(EventTest, UnreadableHeadlessClickDelayIsToldAndTheDefaultUsed) {
    // Each value is refused: "abc" is not numeric, "-1" is below 0, "2s" has trailing text, and
    // "1e999" is beyond a double's range. clicks keeps a running total because target->clicks is
    // never reset, so each pass expects exactly one more click at 1.0 s and none at 0.9 s.
    button->setIdentifier("ok");
    int clicks = 0;
    for (const char* delay : {"abc", "-1", "2s", "1e999"}) {
        SCOPED_TRACE(delay);
        ::setenv("QEL_HEADLESS_CLICK", "ok", 1);
        ::setenv("QEL_HEADLESS_CLICK_DELAY", delay, 1);
        // Closing and reshowing the window is what reads the settings, and stderr is captured
        // around that call only.
        window->close();
        ::testing::internal::CaptureStderr();
        window->makeKeyAndOrderFront(nullptr);
        std::string said = ::testing::internal::GetCapturedStderr();
        ::unsetenv("QEL_HEADLESS_CLICK");
        ::unsetenv("QEL_HEADLESS_CLICK_DELAY");
        EXPECT_EQ(said, "QEL_HEADLESS_CLICK_DELAY \"" + std::string(delay) +
                            "\" is not a number of seconds of at least 0; using 1\n");
        foundation::RunLoop::main().runFor(0.9);
        EXPECT_EQ(target->clicks, clicks);
        foundation::RunLoop::main().runFor(0.1);
        EXPECT_EQ(target->clicks, ++clicks);
    }
}

// With a delay of 2 s there is no click at 1.9 s and one at 2.0 s, even though the variables were
// unset right after the window came to the front. They are read at that moment, so the next show,
// with no setting, gets no click within 5 s.
TEST_F(EventTest, HeadlessSettingClicksTheNamedViewAfterTheWindowComesToTheFront) {
    ::setenv("QEL_HEADLESS_CLICK", "ok", 1);
    ::setenv("QEL_HEADLESS_CLICK_DELAY", "2", 1);
    button->setIdentifier("ok");
    window->close();
    window->makeKeyAndOrderFront(nullptr);
    ::unsetenv("QEL_HEADLESS_CLICK");
    ::unsetenv("QEL_HEADLESS_CLICK_DELAY");
    foundation::RunLoop::main().runFor(1.9);
    EXPECT_EQ(target->clicks, 0);
    foundation::RunLoop::main().runFor(0.1);
    EXPECT_EQ(target->clicks, 1);
    window->close();
    window->makeKeyAndOrderFront(nullptr);  // the setting is gone: nobody clicks
    foundation::RunLoop::main().runFor(5);
    EXPECT_EQ(target->clicks, 1);
}
