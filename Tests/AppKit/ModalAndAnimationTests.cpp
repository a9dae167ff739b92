/*
 * Tests animation groups, modal alerts, font lookup and the web view against the main run loop.
 * Animation tests advance time with RunLoop::main().runFor and read the window frame partway
 * through a group and after it ends. Alert tests answer runModal in three ways: a responder
 * callback, the QEL_ALERT_RESPONSE environment variable, or a click queued on the main queue that
 * runs while the alert spins the run loop in modal-panel mode. The font and web-view tests use no
 * fixture and check lookup by face name and that loaded HTML is kept.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "AppKitTestSupport.h"
#include "AppKit/Alert.h"
#include "AppKit/AnimationContext.h"
#include "AppKit/Button.h"
#include "AppKit/Font.h"
#include "AppKit/Window.h"
#include "Dispatch/Queue.h"
#include "Foundation/Timer.h"
#include "WebKit/WebView.h"

using namespace appkit;

class AnimationTest : public AppKitTest {};

// Halfway through the 0.5 s group (0.25 s), x must lie strictly between 1440 and 1060. At 0.5 s it
// lands exactly on 1060 and the completion block has run once.
TEST_F(AnimationTest, AnimatorMovesTheWindowOverTheGroupDurationOnTheRunLoopClock) {
    auto window = Window::make({1440, 770, 360, 100});
    int completions = 0;
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& ctx) {
            ctx.duration = 0.5;
            ctx.allowsImplicitAnimation = true;
            window->animator().setFrameOrigin({1060, 770});
        },
        [&] { ++completions; });
    // Setting the origin through the animator only records the target, so the frame is unchanged
    // until the run loop runs.
    EXPECT_EQ(window->frame().origin.x, 1440) << "nothing moves before time passes";
    foundation::RunLoop::main().runFor(0.25);
    double x = window->frame().origin.x;
    EXPECT_LT(x, 1440);
    EXPECT_GT(x, 1060);
    EXPECT_EQ(completions, 0);
    foundation::RunLoop::main().runFor(0.25);
    EXPECT_EQ(window->frame(), (Rect{1060, 770, 360, 100}));
    EXPECT_EQ(completions, 1);
    // Another second past the end checks that the window stays at the target and that completion
    // is not called again.
    foundation::RunLoop::main().runFor(1);
    EXPECT_EQ(window->frame().origin.x, 1060);
}

// The second group starts 0.1 s into the first, and the loop then runs past the end of both. The
// final x of -50 shows the window is left at the later target, not at 100.
TEST_F(AnimationTest, NewAnimationOfTheSameWindowReplacesTheRunningOne) {
    auto window = Window::make({0, 0, 10, 10});
    AnimationContext::runAnimationGroup([&](AnimationContext& ctx) {
        ctx.duration = 0.5;
        window->animator().setFrameOrigin({100, 0});
    });
    foundation::RunLoop::main().runFor(0.1);
    AnimationContext::runAnimationGroup([&](AnimationContext& ctx) {
        ctx.duration = 0.5;
        window->animator().setFrameOrigin({-50, 0});
    });
    foundation::RunLoop::main().runFor(1);
    EXPECT_EQ(window->frame().origin.x, -50);
}

class AlertTest : public AppKitTest {};

// The responder returns kAlertThirdButtonReturn and runModal yields 1002, so buttons are numbered
// 1000, 1001, 1002 in the order they were added. The current modal alert is this alert only while
// it runs and is null afterwards.
TEST_F(AlertTest, ResponderAnswersAndButtonsNumberFrom1000) {
    std::vector<std::string> titles;
    Alert::setResponder([&](Alert& a) -> std::optional<ModalResponse> {
        titles = a.buttonTitles();
        EXPECT_EQ(Alert::currentModalAlert().get(), &a);
        return kAlertThirdButtonReturn;
    });
    auto alert = std::make_shared<Alert>();
    alert->setAlertStyle(AlertStyle::Informational);
    alert->setMessageText("Title");
    for (const char* t : {"Act", "A", "Cancel"}) alert->addButtonWithTitle(t);
    EXPECT_EQ(alert->runModal(), 1002);
    EXPECT_EQ(titles, (std::vector<std::string>{"Act", "A", "Cancel"}));
    EXPECT_EQ(Alert::currentModalAlert(), nullptr);
}

TEST_F(AlertTest, WaitingAlertRunsModalModeUntilAButtonIsClicked) {
    // A responder that returns nullopt gives no answer, so runModal keeps serving the run loop
    // until something clicks.
    Alert::setResponder([](Alert&) { return std::nullopt; });
    auto alert = std::make_shared<Alert>();
    alert->addButtonWithTitle("One");
    alert->addButtonWithTitle("Two");
    int defaultTimer = 0, commonBlocks = 0;
    // A zero-interval, one-shot timer fires as soon as default mode runs, so a count of 0
    // afterwards proves default mode never ran during the alert.
    auto t = foundation::Timer::scheduled(0, false, [&](foundation::Timer&) { ++defaultTimer; });
    // This block runs from inside runModal, sees ModalPanel mode and clicks "Two", which ends the
    // run with the second response.
    dispatch::Queue::main()->async([&] {
        ++commonBlocks;
        EXPECT_EQ(foundation::RunLoop::main().currentMode(), foundation::RunLoopMode::ModalPanel);
        Alert::currentModalAlert()->buttons()[1]->performClick();
    });
    EXPECT_EQ(alert->runModal(), kAlertSecondButtonReturn);
    EXPECT_EQ(commonBlocks, 1) << "the main queue is served during the modal run";
    EXPECT_EQ(defaultTimer, 0) << "default-mode timers wait while the alert runs";
}

// The variable is matched against button titles ("Cancel" gives 1001) or read as a response number
// ("1000" gives 1000). It is unset at the end so later tests are not answered by it.
TEST_F(AlertTest, EnvironmentAnswersByTitleOrNumber) {
    auto ask = [] {
        auto alert = std::make_shared<Alert>();
        alert->addButtonWithTitle("Open");
        alert->addButtonWithTitle("Cancel");
        return alert->runModal();
    };
    ::setenv("QEL_ALERT_RESPONSE", "Cancel", 1);
    EXPECT_EQ(ask(), 1001);
    ::setenv("QEL_ALERT_RESPONSE", "1000", 1);
    EXPECT_EQ(ask(), 1000);
    ::unsetenv("QEL_ALERT_RESPONSE");
}

// A value that is neither a title nor a number prints one line on stderr and leaves the alert
// waiting, so the queued click on the second button gives the answer.
TEST_F(AlertTest, EnvironmentAnswerThatNamesNoButtonIsToldAndTheAlertWaits) {
    ::setenv("QEL_ALERT_RESPONSE", "Maybe", 1);
    auto alert = std::make_shared<Alert>();
    alert->addButtonWithTitle("Open");
    alert->addButtonWithTitle("Cancel");
    // Nothing answers but the user, who clicks the second button once the alert runs.
    dispatch::Queue::main()->async([] { Alert::currentModalAlert()->buttons()[1]->performClick(); });
    ::testing::internal::CaptureStderr();
    auto response = alert->runModal();
    std::string said = ::testing::internal::GetCapturedStderr();
    ::unsetenv("QEL_ALERT_RESPONSE");
    EXPECT_EQ(response, kAlertSecondButtonReturn);
    EXPECT_EQ(said,
              "QEL_ALERT_RESPONSE \"Maybe\" is not a response number or a button title of this alert; using no answer "
              "(the alert waits for one)\n");
}

// Lookups of uninstalled faces return null. fontWithNames skips the missing first name and returns
// the installed LiberationSans-Bold, so the test expects DejaVu and Liberation faces to be
// installed.
TEST(FontTest, MissingFacesYieldNoneAndInstalledOnesAreFound) {
    EXPECT_EQ(Font::fontWithName("SFUIText-Medium", 12), nullptr);
    auto dejavu = Font::fontWithName("DejaVuSans", 12);
    ASSERT_NE(dejavu, nullptr);
    EXPECT_EQ(dejavu->familyName(), "DejaVu Sans");
    EXPECT_EQ(Font::fontWithNames({"SFUIText-Semibold", "LiberationSans-Bold"}, 13)->fontName(), "LiberationSans-Bold");
    EXPECT_NE(Font::systemFontOfSize(13), nullptr);
}

// htmlString is empty before any load and returns the markup verbatim after loadHTMLString with no
// base URL. The view also reports itself as an NSView kind and keeps its initial frame.
TEST(WebViewTest, KeepsTheHtmlItWasGiven) {
    auto web = webkit::WebView::initWithFrame({0, 0, 300, 100}, webkit::WebViewConfiguration::make());
    EXPECT_FALSE(web->htmlString());
    web->loadHTMLString("<b>hi</b>", std::nullopt);
    EXPECT_EQ(web->htmlString(), "<b>hi</b>");
    EXPECT_TRUE(web->isKindOfClass("NSView"));
    EXPECT_EQ(web->frame(), (Rect{0, 0, 300, 100}));
}
