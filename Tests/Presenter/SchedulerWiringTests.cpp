#include "PresenterTestSupport.h"

#include "../Support/RecordingHandler.h"
#include "AppKit/Application.h"
#include "GAEvent.h"
#include "QelNotificationCenter.h"
#include "QelNotificationViewController.h"

namespace {

struct RecordingSender : IQelGAEventSender {
    int events = 0;
    void sendWithEvent(const std::shared_ptr<GAEvent>&) override { ++events; }
};

}  // namespace

// A scheduler given the program's presenter shows its notifications in the sliding window and
// hears the user's choice from it.
TEST_F(PresenterTest, SchedulerPresentsThroughTheNotificationWindow) {
    auto handler = std::make_shared<e2e::RecordingHandler>();
    auto sender = std::make_shared<RecordingSender>();
    auto scheduler = std::make_shared<QelNotificationCenter>(handler, sender, makeProgramPresenter);
    auto n = actionBanner("s", "Open");
    scheduler->scheduleWithNotification(n);
    EXPECT_EQ(scheduler->activeNotification(), n);
    auto window = appkit::Application::shared()->keyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->level(), 25);
    foundation::RunLoop::main().runFor(0.5);
    EXPECT_EQ(window->frame().maxX(), 1440 - 20);

    auto box =
        std::dynamic_pointer_cast<QelNotificationWindowController>(window->windowController())->contentBox.lock();
    ASSERT_NE(box, nullptr);
    auto actionButton = box->contentView()->viewWithIdentifier("actionButton");
    ASSERT_NE(actionButton, nullptr);
    auto at = centreInWindow(actionButton);
    window->postEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseDown, at, window));
    window->postEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseUp, at, window));
    foundation::RunLoop::main().runFor(0);
    EXPECT_EQ(handler->calls, (std::vector<std::string>{"action s"}));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(scheduler->activeNotification(), nullptr);
    // The scheduler and its presenter keep each other for the life of the process; the test
    // lets them go by clearing the timer the scheduler left pending.
    foundation::RunLoop::main().resetForTesting();
}
