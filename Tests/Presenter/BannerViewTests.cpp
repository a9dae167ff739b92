/*
 * Tests the banner view controller's layout, its updates and its click handling, using
 * PresenterTest's presenter, window, call recorder and click helpers. buttonConstants reads the
 * five button-area constraints in a fixed order, giving -1 for any that is gone, so one vector
 * comparison checks the whole area. ClickCounter counts clicks for ClickableView instances built
 * outside a banner. The click tests feed events through the window's queue and check both the
 * reported calls and that no event is left behind.
 */
#include "PresenterTestSupport.h"

#include "ClickableView.h"
#include "Dispatch/Queue.h"
#include "QelNotificationViewController.h"

namespace {

std::vector<double> buttonConstants(const QelNotificationViewController& vc) {
    std::vector<double> values;
    for (const auto* c : {&vc.buttonsViewWidthConstraint, &vc.closeButtonLeftConstraint, &vc.closeButtonRightConstraint,
                          &vc.actionButtonLeftConstraint, &vc.actionButtonRightConstraint}) {
        auto constraint = c->lock();
        // The constraints are held weakly, so one that has been released is read as -1.
        values.push_back(constraint ? constraint->constant() : -1);
    }
    return values;
}

struct ClickCounter : ClickableViewDelegate {
    int clicks = 0;
    void viewDidHandleClickEvent(const std::shared_ptr<ClickableView>&) override { ++clicks; }
};

class BannerTest : public PresenterTest {
protected:
    // EXPECT_NE rather than ASSERT lets show() return nullptr when the presenter has no
    // controller.
    std::shared_ptr<QelNotificationViewController> show(const std::shared_ptr<QelBannerNotification>& n) {
        presenter->present(n);
        auto vc = std::dynamic_pointer_cast<QelNotificationViewController>(presenter->notificationViewController());
        EXPECT_NE(vc, nullptr);
        return vc;
    }
};

}  // namespace

TEST_F(BannerTest, PlainBannerCollapsesItsButtonAreaOnceAndGivesTheTextsSeventyPoints) {
    auto vc = show(banner("p", "First"));
    // A banner without an action collapses all five button constants to 0 and widens the content
    // from the 200 an action banner keeps to 200 + 70 = 270.
    EXPECT_EQ(buttonConstants(*vc), (std::vector<double>{0, 0, 0, 0, 0}));
    EXPECT_EQ(vc->contentViewWidthConstraint.lock()->constant(), 200 + 70);
    window()->layoutIfNeeded();
    // layoutIfNeeded applies the constraints, so the text container's frame can be read as 270.
    EXPECT_EQ(vc->informativeTextField.lock()->superview()->frame().width(), 270);
    EXPECT_EQ(vc->titleTextField.lock()->stringValue(), "First");

    vc->update(banner("p", "Second"));
    vc->update(banner("p", "Third"));
    EXPECT_EQ(vc->titleTextField.lock()->stringValue(), "Third");
    // Two further updates leave the width at 270, not 340 or 410.
    EXPECT_EQ(vc->contentViewWidthConstraint.lock()->constant(), 270) << "the compensation is given only once";

    // An update with another identifier is ignored: the title and the held notification stay as
    // they were.
    vc->update(banner("other", "Fourth"));
    EXPECT_EQ(vc->titleTextField.lock()->stringValue(), "Third");
    EXPECT_EQ(vc->notification->identifier(), "p");

    // Adding an action later retitles the button but does not bring back the collapsed area.
    vc->update(actionBanner("p", "Open"));
    EXPECT_EQ(vc->actionButton.lock()->title(), "Open");
    EXPECT_EQ(buttonConstants(*vc), (std::vector<double>{0, 0, 0, 0, 0})) << "a collapsed area stays collapsed";
}

TEST_F(BannerTest, ActionBannerKeepsItsButtonsAndUpdateRetitlesTheButton) {
    auto vc = show(actionBanner("a", "Open"));
    // With an action, the button area keeps a width of 90 and margins of 10.
    EXPECT_EQ(buttonConstants(*vc), (std::vector<double>{90, 10, 10, 10, 10}));
    EXPECT_EQ(vc->contentViewWidthConstraint.lock()->constant(), 200);
    EXPECT_EQ(vc->actionButton.lock()->title(), "Open");
    EXPECT_EQ(vc->informativeTextField.lock()->stringValue(), "Text");
    vc->update(actionBanner("a", "Open now"));
    EXPECT_EQ(vc->actionButton.lock()->title(), "Open now");
    // A missing title gives an empty button title.
    vc->update(actionBanner("a", std::nullopt));
    EXPECT_EQ(vc->actionButton.lock()->title(), "");
}

TEST_F(BannerTest, ClicksAreReportedOnlyWhenPressedAndReleasedInsideTheBanner) {
    auto vc = show(actionBanner("c", "Open"));
    // The clickable view is the title field's grandparent.
    auto clickable = std::dynamic_pointer_cast<ClickableView>(vc->titleTextField.lock()->superview()->superview());
    ASSERT_NE(clickable, nullptr);
    const auto inside = centreInWindow(vc->titleTextField.lock());
    const auto alsoInside = centreInWindow(vc->imageView.lock());
    const auto onButton = centreInWindow(vc->actionButton.lock());
    struct Case {
        const char* name;
        appkit::Point down, up;
        std::string stdoutText;
        std::vector<std::string> calls;
    } cases[] = {
        {"inside, inside", inside, alsoInside, "handl mouse down\n", {"action c (shown)", "hide c (closed)"}},
        {"inside, outside the banner", inside, onButton, "", {}},
        {"inside, outside the window", inside, {500, 40}, "", {}},
        {"on the action button", onButton, onButton, "", {"action c (shown)", "hide c (closed)"}},
    };
    // A press and release inside the banner report the action, then the hide; a release outside
    // the banner or the window reports nothing. A click on the button reports the same two calls,
    // but without the mouse-down line on stdout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window()->makeKeyAndOrderFront(nullptr);
        // Bringing the window to the front and clearing the recorder give each case the same
        // start.
        recorder->calls.clear();
        ::testing::internal::CaptureStdout();
        click(c.down, c.up);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.stdoutText);
        EXPECT_EQ(recorder->calls, c.calls);
        // No event may be left in the window's queue after a click.
        EXPECT_EQ(window()->pendingEventCount(), 0u);
    }
}

TEST_F(BannerTest, ClickTrackingWaitsForTheReleaseAndKeepsOtherEvents) {
    auto vc = show(banner("w"));
    auto w = window();
    const auto inside = centreInWindow(vc->titleTextField.lock());
    // The release comes later, after another event, while the press is being tracked.
    dispatch::Queue::main()->async([w, inside] {
        w->postEvent(appkit::Event::mouseEvent(appkit::EventType::RightMouseDown, inside, w));
        w->postEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseUp, inside, w));
    });
    ::testing::internal::CaptureStdout();
    w->sendEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseDown, inside, w));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "handl mouse down\n");
    EXPECT_EQ(recorder->calls.back(), "hide w (closed)");
    // Tracking takes the left release and leaves the right press queued, hence a count of 1.
    EXPECT_EQ(w->pendingEventCount(), 1u) << "the right press waits for the window";

    // A view in no window ignores the press and leaves the window's events alone.
    auto clicks = std::make_shared<ClickCounter>();
    auto detached = std::make_shared<ClickableView>(appkit::Rect{0, 0, 10, 10});
    detached->delegate = clicks;
    // A press with no window gives no click, and the window's queue still holds its one event.
    detached->mouseDown(appkit::Event::mouseEvent(appkit::EventType::LeftMouseDown, {1, 1}, nullptr));
    EXPECT_EQ(clicks->clicks, 0);
    EXPECT_EQ(w->pendingEventCount(), 1u);
}

// Whether the view is flipped or not, a release on its top edge is inside it and one on its
// bottom edge is outside (the platform's mouse-in-rectangle rule, in the view's own coordinates).
TEST_F(BannerTest, ClickableViewTestsTheReleaseInItsOwnCoordinates) {
    // The view spans x from 10 to 110 and y from 10 to 50 whether flipped or not.
    for (bool flipped : {true, false}) {
        SCOPED_TRACE(flipped ? "flipped" : "not flipped");
        auto w = appkit::Window::make({100, 100, 200, 100});
        auto content = appkit::View::make({0, 0, 200, 100});
        w->setContentView(content);
        auto view = std::make_shared<ClickableView>(appkit::Rect{10, 10, 100, 40});
        view->setFlipped(flipped);
        auto clicks = std::make_shared<ClickCounter>();
        view->delegate = clicks;
        content->addSubview(view);
        w->makeKeyAndOrderFront(nullptr);
        struct Case {
            appkit::Point release;
            int clicks;
        } cases[] = {
            {{60, 30}, 1},  // the middle
            {{60, 50}, 1},  // the top edge
            {{60, 10}, 0},  // the bottom edge
            {{60, 50.5}, 0},  // just above
            {{10, 30}, 1},  // the left edge
            {{110, 30}, 0},  // the right edge
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.release.x << "," << c.release.y);
            clicks->clicks = 0;
            // The release is posted before mouseDown, so tracking the press finds it already
            // waiting in the window.
            w->postEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseUp, c.release, w));
            view->mouseDown(appkit::Event::mouseEvent(appkit::EventType::LeftMouseDown, {60, 30}, w));
            EXPECT_EQ(clicks->clicks, c.clicks);
        }
    }
}
