/*
 * Sets up a fresh QelNotificationPresenter for each test with a RecordingDelegate, whose reports
 * land as strings such as "present b (shown)". It also installs a modal alert responder that
 * records the alert's button titles, text and style and returns alertAnswer. The responder writes
 * "alert <message>" into the same list as the reports, so tests see where an alert ran among them.
 * The window-state suffix is read from the presenter's window controller at the moment of each
 * report, not afterwards. Helpers build each kind of notification and post clicks at a view's
 * centre, and TearDown cuts the banner's delegate link before the base fixture ends.
 */
#pragma once
// A presenter on a headless 1440x900 screen in virtual time, with a delegate that records every
// report together with whether the notification window was on screen at that moment.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AppKit/Alert.h"
#include "AppKit/Box.h"
#include "AppKit/Event.h"
#include "AppKit/Screen.h"
#include "AppKit/Window.h"
#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "../Support/HeadlessUI.h"
#include "QelAlertNotification.h"
#include "QelBannerNotification.h"
#include "QelCustomNotification.h"
#include "QelDefaultNotification.h"
#include "QelNotificationAction.h"
#include "QelNotificationPresenter.h"
#include "QelNotificationViewController.h"
#include "QelNotificationWindowController.h"
#include "QelRemindNotification.h"

// What the program hands its scheduler: the sliding notification window.
inline std::shared_ptr<QelINotificationPresenter> makeProgramPresenter() {
    // A new presenter on each call; the scheduler tests pass this function itself to
    // QelNotificationCenter as a factory.
    return std::make_shared<QelNotificationPresenter>();
}

class RecordingDelegate : public QelINotificationPresenterDelegate {
public:
    std::vector<std::string> calls;
    // Returns the suffix appended to each record; it stays empty until PresenterTest::SetUp
    // replaces it.
    std::function<std::string()> windowState = [] { return std::string(); };
    // Called after the record is stored, so a test can act from inside a report, as the re-entrant
    // presentation test does on "close".
    std::function<void(const std::string&)> onCall;
    std::shared_ptr<QelNotificationAction> lastAction;

    void record(const std::string& what, const std::shared_ptr<QelNotification>& n) {
        // A null notification records "-" as its identifier; with the fixture's windowState,
        // presenting "b" on a visible window reads "present b (shown)".
        calls.push_back(what + " " + (n ? n->identifier() : "-") + windowState());
        if (onCall) onCall(what);
    }
    void notificationPresenterDidPresentNotification(QelINotificationPresenter&,
                                                     const std::shared_ptr<QelNotification>& n) override {
        record("present", n);
    }
    void notificationPresenterDidHideNotification(QelINotificationPresenter&,
                                                  const std::shared_ptr<QelNotification>& n) override {
        record("hide", n);
    }
    void notificationPresenterDidCloseNotification(QelINotificationPresenter&,
                                                   const std::shared_ptr<QelNotification>& n) override {
        record("close", n);
    }
    void notificationPresenterDidHandleActionForNotification(QelINotificationPresenter&,
                                                             const std::shared_ptr<QelNotification>& n) override {
        record("action", n);
    }
    void notificationPresenterDidHandleAdditionalActionForNotification(
        QelINotificationPresenter&, const std::shared_ptr<QelNotificationAction>& a,
        const std::shared_ptr<QelNotification>& n) override {
        lastAction = a;
        // Keeps the action object for identity checks; an action without an identifier is recorded
        // as "additional ?".
        record("additional " + a->identifier().value_or("?"), n);
    }
};

class PresenterTest : public e2e::HeadlessUITest {
protected:
    PresenterTest() : HeadlessUITest(1000.0) {}
    void SetUp() override {
        HeadlessUITest::SetUp();
        // Every modal alert is answered here instead of by a user, so alert tests never block and
        // can inspect what was shown.
        appkit::Alert::setResponder([this](appkit::Alert& a) -> std::optional<appkit::ModalResponse> {
            alertTitles = a.buttonTitles();
            alertText = a.informativeText();
            alertStyle = a.alertStyle();
            recorder->calls.push_back("alert " + a.messageText());
            // The returned value is the response the presenter receives; the modal alert test sets
            // it per case.
            return alertAnswer;
        });
        presenter = std::make_shared<QelNotificationPresenter>();
        presenter->setDelegate(recorder);
        // Gives " (no window)" while the window controller has not loaded its window, otherwise "
        // (shown)" or " (closed)" by the window's visibility.
        recorder->windowState = [this] {
            auto& wc = presenter->windowController();
            if (!wc->isWindowLoaded()) return std::string(" (no window)");
            return std::string(wc->window()->isVisible() ? " (shown)" : " (closed)");
        };
    }
    void TearDown() override {
        // The banner holds the presenter on purpose; the test lets both go.
        if (auto vc = std::dynamic_pointer_cast<QelNotificationViewController>(presenter->notificationViewController()))
            vc->delegate = nullptr;
        HeadlessUITest::TearDown();
    }

    appkit::WindowPtr window() { return presenter->windowController()->window(); }
    // Presses and releases the left button at two points of the window, as a user would.
    void click(appkit::Point down, appkit::Point up) {
        auto w = window();
        w->postEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseDown, down, w));
        w->postEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseUp, up, w));
        // Runs the loop without moving time so both events are handled before the caller checks
        // anything.
        foundation::RunLoop::main().runFor(0);
    }
    static appkit::Point centreInWindow(const appkit::ViewPtr& view) {
        auto b = view->bounds();
        // Converting to nullptr gives the point the click helpers post as a window location for
        // the view's centre.
        return view->convertPointToView({b.midX(), b.midY()}, nullptr);
    }

    static std::shared_ptr<QelBannerNotification> banner(const std::string& id, const std::string& title = "Title") {
        return QelBannerNotification::initWithIdentifier(id, title, "Text", QelNotificationType::junk);
    }
    static std::shared_ptr<QelDefaultNotification> actionBanner(const std::string& id,
                                                                std::optional<std::string> action) {
        auto n = QelDefaultNotification::initWithIdentifier(id, "Title", "Text", QelNotificationType::duplicates);
        n->setActionButtonTitle(std::move(action));
        return n;
    }
    // Additional actions get titles "Title <id>"; an empty list leaves them unset. The modal alert
    // test expects the alert's last button to read "Cancel", not the close title set here.
    static std::shared_ptr<QelAlertNotification> alert(const std::string& id, std::vector<std::string> additional,
                                                       QelNotificationType type = QelNotificationType::bigFiles) {
        auto n = QelAlertNotification::initWithIdentifier(id, "Alert " + id, "Body", type);
        n->setActionButtonTitle("Act");
        n->setCloseButtonTitle("Not used");
        if (!additional.empty()) {
            QelNotificationActions actions;
            for (const auto& a : additional)
                actions.push_back(QelNotificationAction::initWithIdentifier(a, "Title " + a));
            n->setAdditionalActions(actions);
        }
        return n;
    }

    std::shared_ptr<foundation::VirtualClock> clock;
    std::shared_ptr<RecordingDelegate> recorder = std::make_shared<RecordingDelegate>();
    std::shared_ptr<QelNotificationPresenter> presenter;
    // Used as the answer whenever a test does not pick one.
    std::optional<appkit::ModalResponse> alertAnswer = appkit::kAlertFirstButtonReturn;
    std::vector<std::string> alertTitles;
    // Stays "<no alert>" unless an alert was shown.
    std::string alertText = "<no alert>";
    // Starts as Critical, so a check for Informational passes only when an alert set it.
    appkit::AlertStyle alertStyle = appkit::AlertStyle::Critical;
};
