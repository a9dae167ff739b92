/*
 * Drives the QelDiscountViewController countdown, and the QelDiscountNotificationViewController
 * banner that hosts it, on the main run loop. Time is advanced with run, and the timer label is
 * read through labelOf. The countdown starts its timer only once its view loads and shows minutes
 * and seconds. It calls its end callback one tick after reaching zero. The banner puts the
 * countdown in its left container, styles its close and action buttons, and reports closes and
 * actions to a delegate, which BannerListener records so each test can count them.
 */
#include <functional>
#include <string>
#include <vector>

#include "Button.h"
#include "QelAlertNotification.h"
#include "QelDiscountNotificationViewController.h"
#include "QelDiscountViewController.h"
#include "QelNotificationType.h"
#include "QelNotificationWebViewControllerDelegate.h"
#include "ViewsTestSupport.h"

namespace {

// Keeps each closed notification, to compare with the alert that was shown, and only counts
// actions.
class BannerListener : public QelNotificationWebViewControllerDelegate {
public:
    void notificationViewControllerDidHandleCloseForNotification(
        QelNotificationViewController&, const std::shared_ptr<QelBannerNotification>& n) override {
        closes.push_back(n);
    }
    void notificationViewControllerDidHandleActionForNotification(
        QelNotificationViewController&, const std::shared_ptr<QelBannerNotification>&) override {
        ++actions;
    }
    std::vector<std::shared_ptr<QelBannerNotification>> closes;
    int actions = 0;
};

// The label is held weakly, so a label that is gone reads as "<no label>" instead of failing.
std::string labelOf(const std::shared_ptr<QelDiscountViewController>& countdown) {
    auto label = countdown->timerLabel.lock();
    return label ? label->stringValue() : "<no label>";
}

class DiscountTest : public ViewsTest {
protected:
    // Advances the main run loop by the given seconds in its default mode, firing the timers that
    // fall due in that span.
    static void run(double seconds) { foundation::RunLoop::main().runFor(seconds); }

    // Every offer shares its identifier, texts and discount type; only the close button title
    // varies, and std::nullopt leaves it unset.
    std::shared_ptr<QelAlertNotification> offer(std::optional<std::string> closeTitle) {
        auto alert = QelAlertNotification::initWithIdentifier("offer", "Half price", "Today only",
                                                              QelNotificationType::discount);
        alert->setActionButtonTitle("Buy");
        alert->setCloseButtonTitle(std::move(closeTitle));
        return alert;
    }
};

// From 1800 seconds, one second shows 29:59, and 1734 more leave 65 seconds, shown as 1:05.
// Another 65 reach 0:00, and the end callback fires only on the tick after that. The timer is then
// invalid, and further time changes nothing.
TEST_F(DiscountTest, CountdownShowsMinutesAndSecondsAndEndsOneTickAfterZero) {
    int over = 0;
    auto countdown = std::make_shared<QelDiscountViewController>(1800, [&] { ++over; });
    EXPECT_FALSE(countdown->timer) << "nothing runs before the view loads";
    countdown->view();
    EXPECT_EQ(labelOf(countdown), "30:00");
    run(1);
    EXPECT_EQ(labelOf(countdown), "29:59");
    run(1799 - 65);
    EXPECT_EQ(labelOf(countdown), "1:05");
    run(65);
    EXPECT_EQ(labelOf(countdown), "0:00");
    EXPECT_EQ(over, 0);
    EXPECT_TRUE(countdown->timer->isValid());
    run(1);
    EXPECT_EQ(over, 1);
    EXPECT_FALSE(countdown->timer->isValid());
    run(10);
    EXPECT_EQ(over, 1);
}

// A zero duration already shows 0:00 when the view loads and ends on the very first tick.
TEST_F(DiscountTest, ZeroSecondsEndsOnTheFirstTickAndReleasingStopsTheTimer) {
    int over = 0;
    auto zero = std::make_shared<QelDiscountViewController>(0, [&] { ++over; });
    zero->view();
    EXPECT_EQ(labelOf(zero), "0:00");
    run(1);
    EXPECT_EQ(over, 1);

    auto released = std::make_shared<QelDiscountViewController>(1, [&] { ++over; });
    released->view();
    auto timer = released->timer;
    // Dropping the last reference to the controller invalidates its timer, so its callback never
    // fires and over stays at the 1 left by the first controller.
    released.reset();
    EXPECT_FALSE(timer->isValid());
    run(5);
    EXPECT_EQ(over, 1);
}

TEST_F(DiscountTest, BannerRestylesItsButtonsAndClosesItselfWhenTheTimeIsOver) {
    auto listener = std::make_shared<BannerListener>();
    auto alert = offer("No thanks");
    auto banner = std::make_shared<QelDiscountNotificationViewController>(alert);
    banner->delegate = listener;
    banner->view();

    ASSERT_TRUE(banner->discountViewController);
    auto countdownView = banner->discountViewController->view();
    // The countdown's view is added to the banner's left container.
    EXPECT_EQ(countdownView->superview(), banner->leftViewOutlet.lock());
    EXPECT_EQ(labelOf(banner->discountViewController), "30:00");

    auto close = std::dynamic_pointer_cast<Button>(banner->closeButton.lock());
    auto action = std::dynamic_pointer_cast<Button>(banner->actionButton.lock());
    ASSERT_TRUE(close && action);
    EXPECT_EQ(close->title(), "No thanks");
    EXPECT_EQ(close->kind(), ButtonKind::secondary);
    // A non-null border colour shows that the close button is styled as an enabled secondary
    // button.
    EXPECT_TRUE(close->borderColor());
    EXPECT_EQ(action->kind(), ButtonKind::primary);

    // After 1800 seconds the banner's countdown shows 0:00 but has not ended. The next second ends
    // it and closes the banner once, reported as a close of this alert with no action.
    run(1800);
    EXPECT_TRUE(listener->closes.empty());
    run(1);
    ASSERT_EQ(listener->closes.size(), 1u);
    EXPECT_EQ(listener->closes[0], alert);
    EXPECT_EQ(listener->actions, 0);
}

TEST_F(DiscountTest, MissingCloseTitleAndTheCloseButtonBeforeTheEnd) {
    auto listener = std::make_shared<BannerListener>();
    auto alert = offer(std::nullopt);
    auto banner = std::make_shared<QelDiscountNotificationViewController>(alert);
    banner->delegate = listener;
    banner->view();
    auto close = std::dynamic_pointer_cast<Button>(banner->closeButton.lock());
    ASSERT_TRUE(close);
    // With no close title, the close button still exists, with an empty title and the secondary
    // kind.
    EXPECT_EQ(close->title(), "");
    EXPECT_EQ(close->kind(), ButtonKind::secondary);

    // Clicking close reports a close of this alert straight away, long before the countdown ends.
    close->performClick();
    ASSERT_EQ(listener->closes.size(), 1u);
    EXPECT_EQ(listener->closes[0], alert);

    // Without a delegate, or once the banner is gone, the end of the countdown reports nothing.
    banner->delegate = nullptr;
    // 1801 seconds covers the whole countdown and its final tick, so a count still at 1 shows that
    // the end went unreported.
    run(1801);
    EXPECT_EQ(listener->closes.size(), 1u);
}

// A modal alert or a mouse-tracking loop runs the run loop in another mode: the countdown waits.
TEST_F(DiscountTest, CountdownTicksOnlyInTheDefaultMode) {
    int over = 0;
    auto countdown = std::make_shared<QelDiscountViewController>(5, [&] { ++over; });
    countdown->view();
    // Ten seconds in either mode would be enough to end a five-second countdown, yet the label
    // stays at 0:05.
    for (auto mode : {foundation::RunLoopMode::ModalPanel, foundation::RunLoopMode::EventTracking}) {
        foundation::RunLoop::main().runFor(10, mode);
        EXPECT_EQ(labelOf(countdown), "0:05") << foundation::modeName(mode);
    }
    // Back in the default mode the late tick comes once; the missed ones are not made up.
    run(0);
    // run(0) delivers only the overdue tick, one second off; the next second of default-mode time
    // brings 0:03.
    EXPECT_EQ(labelOf(countdown), "0:04");
    run(1);
    EXPECT_EQ(labelOf(countdown), "0:03");
    // Another 30 seconds in modal mode leave the countdown at 0:03 and unfinished.
    foundation::RunLoop::main().runFor(30, foundation::RunLoopMode::ModalPanel);
    EXPECT_EQ(labelOf(countdown), "0:03");
    EXPECT_EQ(over, 0);
}

// The countdown's view fills the banner's container edge to edge, whatever size the container takes.
TEST_F(DiscountTest, CountdownViewIsPinnedToItsContainer) {
    // This banner has no delegate, since only the layout is checked.
    auto banner = std::make_shared<QelDiscountNotificationViewController>(offer("No"));
    banner->view();
    auto container = banner->leftViewOutlet.lock();
    ASSERT_TRUE(container);
    auto countdown = banner->discountViewController->view();
    EXPECT_EQ(countdown->superview(), container);
    EXPECT_FALSE(countdown->translatesAutoresizingMaskIntoConstraints());
    EXPECT_TRUE(container->translatesAutoresizingMaskIntoConstraints()) << "the container's own setting comes back";
    // For each container frame, the countdown's frame equals the container's bounds: a container
    // at 10,5 sized 120 by 44 gives 0,0,120,44.
    for (appkit::Rect frame : {appkit::Rect{0, 0, 62, 80}, appkit::Rect{10, 5, 120, 44}}) {
        container->setFrame(frame);
        container->layoutSubtreeIfNeeded();
        EXPECT_EQ(countdown->frame(), (appkit::Rect{0, 0, frame.width(), frame.height()}));
    }
}

// Answered, the banner reports nothing more: its countdown stops with the answer, on screen or not.
TEST_F(DiscountTest, AnAnswerStopsTheCountdown) {
    // Each answer carries the counts it should produce: the action button and a banner click count
    // as actions, the close button as a close.
    struct Case {
        const char* name;
        std::function<void(QelDiscountNotificationViewController&)> answer;
        std::size_t closes;
        int actions;
    } cases[] = {
        {"action button", [](QelDiscountNotificationViewController& b) { b.actionButton.lock()->performClick(); }, 0,
         1},
        {"banner click", [](QelDiscountNotificationViewController& b) { b.viewDidHandleClickEvent(nullptr); }, 0, 1},
        {"close button", [](QelDiscountNotificationViewController& b) { b.closeButton.lock()->performClick(); }, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto listener = std::make_shared<BannerListener>();
        auto banner = std::make_shared<QelDiscountNotificationViewController>(offer("No"));
        banner->delegate = listener;
        banner->view();
        // Five seconds pass first, so the label reads 29:55 when the answer comes.
        run(5);
        ::testing::internal::CaptureStdout();
        // Standard output is captured around the answer and thrown away, so whatever the answer
        // prints stays out of the test log.
        c.answer(*banner);
        ::testing::internal::GetCapturedStdout();
        // 1805 more seconds run past where the countdown would have ended, yet no further report
        // arrives, the timer is invalid and the label stays at 29:55.
        run(1805);
        EXPECT_EQ(listener->closes.size(), c.closes);
        EXPECT_EQ(listener->actions, c.actions);
        EXPECT_FALSE(banner->discountViewController->timer->isValid());
        EXPECT_EQ(labelOf(banner->discountViewController), "29:55");
    }
}

}  // namespace
