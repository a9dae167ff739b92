// The discount offer answered by the user, through the real scheduler, presenter and default
// handler in virtual time: once answered or hidden, the offer's countdown never answers it again.

#include "PresenterTestSupport.h"

#include "../Support/RecordingHandler.h"
#include "AppKit/Application.h"
#include "Button.h"
#include "GAEvent.h"
#include "QelDefaultNotificationHandler.h"
#include "QelDiscountNotificationViewController.h"
#include "QelNotificationCenter.h"

namespace {

// Every field of an event, so that a whole event is compared: category, action, label, value,
// screen id, tracking period ("-" for a missing one).
std::string whole(const GAEvent& e) {
    // A missing optional field prints as "-", so an event with only category, action and label set
    // reads like "app notification_discount use_half_discount - - -".
    auto text = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
    // The value is reduced to "value" or "-", so two events that differ only in their numeric
    // value compare equal.
    return e.category() + " " + std::string(GAEvent::rawValue(e.action())) + " " + text(e.label()) + " " +
           (e.value() ? "value" : "-") + " " + text(e.screenID()) + " " + text(e.trackingPeriod());
}

// Keeps every sent event as its whole() string in order of arrival, so a test compares the
// complete sequence, duplicates included, with one EXPECT_EQ.
struct EventLog : IQelGAEventSender {
    std::vector<std::string> events;
    void sendWithEvent(const std::shared_ptr<GAEvent>& e) override { events.push_back(whole(*e)); }
};

class DiscountAnswerTest : public PresenterTest {
public:
    void SetUp() override {
        PresenterTest::SetUp();
        events = std::make_shared<EventLog>();
        // The same log is handed to the default handler and to the scheduler, so events sent by
        // either land in one list.
        scheduler = std::make_shared<QelNotificationCenter>(std::make_shared<QelDefaultNotificationHandler>(events),
                                                            events, makeProgramPresenter);
    }
    void TearDown() override {
        // The scheduler and its presenter hold each other, and the banner holds the presenter;
        // the test lets them all go.
        foundation::RunLoop::main().resetForTesting();
        // lastController is set only by showOffer, so a test that never showed a banner skips
        // this; the presenter is reached through the banner's delegate, and its own delegate link
        // is cut as well.
        if (auto vc = std::dynamic_pointer_cast<QelNotificationViewController>(lastController)) {
            if (auto shown = std::dynamic_pointer_cast<QelNotificationPresenter>(vc->delegate))
                shown->setDelegate(nullptr);
            vc->delegate = nullptr;
        }
        PresenterTest::TearDown();
    }
    // Advances the main run loop's virtual clock by the given seconds; run(0) is used after
    // posting mouse events so they are handled without moving time.
    static void run(double seconds) { foundation::RunLoop::main().runFor(seconds); }

    // A discount alert with one additional action "half"; the expected label use_half_discount in
    // the first test contains that identifier.
    static std::shared_ptr<QelAlertNotification> offer() {
        auto n = QelAlertNotification::initWithIdentifier("offer", "Half price", "Today only",
                                                          QelNotificationType::discount);
        n->setActionButtonTitle("Buy");
        n->setCloseButtonTitle("No thanks");
        n->setAdditionalActions(QelNotificationActions{QelNotificationAction::initWithIdentifier("half", "Half")});
        return n;
    }
    // Schedules the offer and returns its banner, on screen.
    std::shared_ptr<QelDiscountNotificationViewController> showOffer() {
        // The scheduler presents the offer at once, so its window is expected to be the key window
        // and visible right after this call.
        scheduler->scheduleWithNotification(offer());
        auto notificationWindow = appkit::Application::shared()->keyWindow();
        EXPECT_TRUE(notificationWindow && notificationWindow->isVisible());
        auto box =
            notificationWindow
                ? std::dynamic_pointer_cast<QelNotificationWindowController>(notificationWindow->windowController())
                : nullptr;
        EXPECT_TRUE(box);
        // Set only when the window has a notification window controller; without one the banner is
        // null too, and callers stop at ASSERT_TRUE(banner) before using it.
        if (box) windowUnderTest = notificationWindow;
        // contentBox is weak and is locked here on the assumption that the loaded window still
        // owns its box.
        auto content = box ? box->contentBox.lock()->contentView() : nullptr;
        auto banner = content
                          ? std::dynamic_pointer_cast<QelDiscountNotificationViewController>(content->viewController())
                          : nullptr;
        EXPECT_TRUE(banner) << "the offer is shown as the discount banner";
        // Kept so TearDown can cut the banner's delegate link.
        lastController = banner;
        return banner;
    }
    // Presses and releases at the view's centre in window coordinates, then runs the loop once so
    // the click is handled before the caller checks results.
    void clickOn(const appkit::ViewPtr& view) {
        auto at = centreInWindow(view);
        windowUnderTest->postEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseDown, at, windowUnderTest));
        windowUnderTest->postEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseUp, at, windowUnderTest));
        run(0);
    }
    // Another notification, one that stays on screen until answered or one interval has passed.
    static std::shared_ptr<QelDefaultNotification> later() {
        auto n =
            QelDefaultNotification::initWithIdentifier("later", "Scan done", "3 GB", QelNotificationType::bigFiles);
        n->setActionButtonTitle("Open");
        return n;
    }

    std::shared_ptr<EventLog> events;
    std::shared_ptr<QelNotificationCenter> scheduler;
    appkit::WindowPtr windowUnderTest;
    foundation::ObjectPtr lastController;
};

TEST_F(DiscountAnswerTest, AnAnsweredOfferIsNotAnsweredAgainAndWhatIsShownMeanwhileStays) {
    // Each case answers the offer one way and lists the exact events that answer must send;
    // removal through the scheduler sends none.
    struct Case {
        const char* name;
        std::function<void(DiscountAnswerTest&, QelDiscountNotificationViewController&)> answer;
        std::vector<std::string> eventsOfTheAnswer;
    } cases[] = {
        {"a click on the offer's button",
         [](DiscountAnswerTest& t, QelDiscountNotificationViewController& b) { t.clickOn(b.actionButton.lock()); },
         {"app notification_discount use_half_discount - - -"}},
        {"a click on the banner",
         [](DiscountAnswerTest& t, QelDiscountNotificationViewController& b) { t.clickOn(b.titleTextField.lock()); },
         {"app notification_discount use_half_discount - - -"}},
        {"the close button",
         [](DiscountAnswerTest& t, QelDiscountNotificationViewController& b) { t.clickOn(b.closeButton.lock()); },
         {"app alert_Cancel offer - - -"}},
        {"the peer removing it",
         [](DiscountAnswerTest& t, QelDiscountNotificationViewController&) {
             t.scheduler->removeWithNotificationIdentifier("offer");
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears timers left by the previous case, including its offer's countdown, so each case
        // starts with only its own offer pending.
        foundation::RunLoop::main().resetForTesting();
        events->events.clear();
        auto banner = showOffer();
        ASSERT_TRUE(banner);
        // The answer comes 10 seconds into the offer's countdown, so that countdown is still
        // running when the offer is answered.
        run(10);
        ::testing::internal::CaptureStdout();
        c.answer(*this, *banner);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(events->events, c.eventsOfTheAnswer);
        EXPECT_FALSE(windowUnderTest->isVisible());
        EXPECT_EQ(scheduler->activeNotification(), nullptr);

        // A notification shown before the offer's 30 minutes are over stays past them.
        run(1796 - 10);
        auto next = later();
        // The later notification is expected at once in the same window, which the next checks
        // read through windowUnderTest.
        scheduler->deliverWithNotification(next);
        ASSERT_EQ(scheduler->activeNotification(), next);
        ASSERT_TRUE(windowUnderTest->isVisible());
        // Advances 9 seconds to 1805, past the 1801 at which the last test sees an unanswered
        // offer close itself; the checks below expect no further event and the later notification
        // still shown.
        run(1805 - 1796);
        EXPECT_EQ(events->events, c.eventsOfTheAnswer) << "no second answer and no event";
        EXPECT_EQ(scheduler->activeNotification(), next);
        EXPECT_TRUE(windowUnderTest->isVisible());
        // Removing the later notification leaves nothing active for the next case.
        scheduler->removeWithNotificationIdentifier("later");
    }
}

TEST_F(DiscountAnswerTest, ThePeerHearsOneAnswerOnly) {
    // The recording handler is registered for the identifier "offer"; the empty event log checked
    // below shows the default handler sent nothing for it.
    auto peer = std::make_shared<e2e::RecordingHandler>();
    scheduler->registerHandler(peer, "offer");
    auto banner = showOffer();
    ASSERT_TRUE(banner);
    clickOn(banner->actionButton.lock());
    // Running 1805 seconds carries time past the countdown, so a second answer would show up as a
    // second recorded call.
    run(1805);
    EXPECT_EQ(peer->calls, (std::vector<std::string>{"action offer"}));
    EXPECT_TRUE(events->events.empty());
}

// Unanswered and still on screen, the offer closes itself one second after its countdown ends.
TEST_F(DiscountAnswerTest, AnUnansweredOfferClosesItselfOnceWhenItsTimeIsOver) {
    auto banner = showOffer();
    ASSERT_TRUE(banner);
    // At exactly 1800 seconds the offer is still on screen and nothing has been sent.
    run(1800);
    EXPECT_TRUE(events->events.empty());
    EXPECT_TRUE(windowUnderTest->isVisible());
    // One second later it closes with the same cancel event the close button sends.
    run(1);
    EXPECT_EQ(events->events, (std::vector<std::string>{"app alert_Cancel offer - - -"}));
    EXPECT_FALSE(windowUnderTest->isVisible());
    EXPECT_EQ(scheduler->activeNotification(), nullptr);
    // A further minute adds no event, so the countdown closes the offer once only.
    run(60);
    EXPECT_EQ(events->events.size(), 1u);
}

}  // namespace
