/*
 * Exercises QelNotificationPresenter on its own with the recording delegate. Clicks on a banner,
 * its buttons or a reminder's menu must report the choice while the window is still shown, then
 * report the hide after it has closed. Plain alerts go through the modal responder, whose response
 * numbers map to the action, the additional actions or close; discount alerts, root notifications
 * and HTML content use the sliding window instead. Further tests pin where the window slides to
 * and what is still reported with no screen, no delegate, no layout files, or a presentation
 * started from inside a report.
 */
#include "PresenterTestSupport.h"

#include "NotificationReminderViewController.h"
#include "QelNotificationViewController.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using Calls = std::vector<std::string>;

// Each case names what is clicked and the three reports expected: present, the choice with the
// window still shown, then the hide once it is closed.
TEST_F(PresenterTest, ViewChoicesReportTheChoiceThenCloseTheWindowThenReportTheHide) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<QelNotification>()> make;
        std::function<appkit::Point(QelNotificationViewController&)> where;
        Calls expected;
    } cases[] = {
        {"close button",
         [] { return actionBanner("n", "Open"); },
         [](QelNotificationViewController& vc) { return centreInWindow(vc.closeButton.lock()); },
         {"present n (shown)", "close n (shown)", "hide n (closed)"}},
        {"action button",
         [] { return actionBanner("n", "Open"); },
         [](QelNotificationViewController& vc) { return centreInWindow(vc.actionButton.lock()); },
         {"present n (shown)", "action n (shown)", "hide n (closed)"}},
        {"banner body of a plain banner",
         [] { return banner("n"); },
         [](QelNotificationViewController& vc) { return centreInWindow(vc.titleTextField.lock()); },
         {"present n (shown)", "action n (shown)", "hide n (closed)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->calls.clear();
        // The same presenter serves every case; each present replaces the view shown by the one
        // before.
        presenter->present(c.make());
        auto vc = std::dynamic_pointer_cast<QelNotificationViewController>(presenter->notificationViewController());
        ASSERT_NE(vc, nullptr);
        auto at = c.where(*vc);
        // Pressing and releasing at one point counts as a click on the view under it.
        click(at, at);
        EXPECT_EQ(recorder->calls, c.expected);
    }
}

TEST_F(PresenterTest, ReminderChoicesReportTheActionThenCloseTheWindowThenReportTheHide) {
    auto r = QelRemindNotification::initWithIdentifier("r", "Disk almost full", "Clean up", QelNotificationType::junk);
    r->setActionButtonTitle("Clean");
    r->setPopUpButtonTitle("Later");
    r->setPopUpActions(QelNotificationActions{QelNotificationAction::initWithIdentifier("1d", "Tomorrow"),
                                              QelNotificationAction::initWithIdentifier("1w", "Next week")});
    // Presents the same reminder again for each choice and returns its reminder view controller.
    auto shownReminder = [&] {
        presenter->present(r);
        auto vc =
            std::dynamic_pointer_cast<NotificationReminderViewController>(presenter->notificationViewController());
        EXPECT_TRUE(vc);
        return vc;
    };

    auto vc = shownReminder();
    ASSERT_TRUE(vc);
    auto at = centreInWindow(vc->mainActionButton.lock());
    click(at, at);
    EXPECT_EQ(recorder->calls, (Calls{"present r (shown)", "action r (shown)", "hide r (closed)"}));

    recorder->calls.clear();
    vc = shownReminder();
    ASSERT_TRUE(vc);
    // Clicking "not now" opens the pop-up menu in its own window, so the row click below is posted
    // to that window.
    at = centreInWindow(vc->notNowButton.lock());
    click(at, at);
    auto menu = vc->popUpButtonWindowController->window();
    ASSERT_TRUE(menu && menu->isVisible());
    // Layout is forced so the row view exists and has a frame before its centre is taken.
    menu->layoutIfNeeded();
    // Row 1 is the second pop-up action, "1w".
    auto row = vc->popUpButtonWindowController->tableViewController->tableView->rowViewAtRow(1);
    ASSERT_TRUE(row);
    auto onRow = centreInWindow(row);
    menu->postEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseDown, onRow, menu));
    menu->postEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseUp, onRow, menu));
    foundation::RunLoop::main().runFor(0);
    EXPECT_EQ(recorder->calls, (Calls{"present r (shown)", "additional 1w r (shown)", "hide r (closed)"}));
    // Compared by pointer: the test expects the presenter to pass the very action object stored in
    // the notification.
    EXPECT_EQ(recorder->lastAction, (*r->popUpActions())[1]) << "the record's own action";
}

TEST_F(PresenterTest, ModalAlertReportsPresentBeforeItRunsAndMapsEachResponse) {
    // With no additional actions, 1000 reports the action and 1001 the close; with "A" and "B",
    // 1001 and 1002 report them in order and 1003 the close, so close follows the last additional
    // action.
    struct Case {
        std::vector<std::string> additional;
        appkit::ModalResponse response;
        Calls expected;
    } cases[] = {
        {{}, 1000, {"present a (no window)", "alert Alert a", "action a (no window)"}},
        {{}, 1001, {"present a (no window)", "alert Alert a", "close a (no window)"}},
        {{"A", "B"}, 1000, {"present a (no window)", "alert Alert a", "action a (no window)"}},
        {{"A", "B"}, 1001, {"present a (no window)", "alert Alert a", "additional A a (no window)"}},
        {{"A", "B"}, 1002, {"present a (no window)", "alert Alert a", "additional B a (no window)"}},
        {{"A", "B"}, 1003, {"present a (no window)", "alert Alert a", "close a (no window)"}},
        // Answers that match no button are reported to nobody.
        {{"A", "B"}, 1004, {"present a (no window)", "alert Alert a"}},
        {{}, 999, {"present a (no window)", "alert Alert a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.additional) + " " + std::to_string(c.response));
        recorder->calls.clear();
        alertAnswer = c.response;
        presenter->present(alert("a", c.additional));
        EXPECT_EQ(recorder->calls, c.expected);
        // The expected buttons are the action title first, each additional action's "Title <id>"
        // in order, then "Cancel".
        std::vector<std::string> titles{"Act"};
        for (const auto& a : c.additional) titles.push_back("Title " + a);
        titles.push_back("Cancel");
        EXPECT_EQ(alertTitles, titles);
        EXPECT_EQ(alertText, "Body");
        EXPECT_EQ(alertStyle, appkit::AlertStyle::Informational);
        // A modal alert leaves no view controller behind and, over all cases, never loads the
        // window.
        EXPECT_EQ(presenter->notificationViewController(), nullptr);
    }
    EXPECT_FALSE(presenter->windowController()->isWindowLoaded()) << "a modal alert never uses the window";
}

TEST_F(PresenterTest, AlertWithMissingTextsShowsEmptyTitles) {
    // No action title is set and the additional action has no title; both appear as empty button
    // titles.
    auto n = QelAlertNotification::initWithIdentifier("a", "T", "B", QelNotificationType::junk);
    n->setAdditionalActions(QelNotificationActions{QelNotificationAction::initWithIdentifier("x", std::nullopt)});
    // 1001 picks the first additional action, "x".
    alertAnswer = 1001;
    presenter->present(n);
    EXPECT_EQ(alertTitles, (std::vector<std::string>{"", "", "Cancel"}));
    EXPECT_EQ(recorder->calls.back(), "additional x a (no window)");
}

TEST_F(PresenterTest, FirstPresentationLoadsTheWindowAndPutsTheViewInTheBox) {
    EXPECT_FALSE(presenter->windowController()->isWindowLoaded());
    presenter->present(banner("b"));
    auto& wc = presenter->windowController();
    auto box = wc->contentBox.lock();
    ASSERT_NE(box, nullptr);
    auto vc = std::dynamic_pointer_cast<appkit::ViewController>(presenter->notificationViewController());
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(box->contentView(), vc->view());
    // The window is transparent: not opaque, and its background colour has zero alpha.
    EXPECT_FALSE(window()->isOpaque());
    EXPECT_EQ(window()->backgroundColor()->alphaComponent(), 0);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(recorder->calls, (Calls{"present b (shown)"}));
}

TEST_F(PresenterTest, RootClassSlidesInAnEmptyBoxAndHtmlLeavesTheViewControllerAlone) {
    presenter->present(banner("b"));
    auto bannerController = presenter->notificationViewController();
    // Hidden between presentations; the later check shows the banner's controller is still kept
    // after this.
    presenter->hide(banner("b"));

    // A root QelNotification gets no view: the box is emptied while the window still shows.
    presenter->present(QelNotification::initWithIdentifier("r", QelNotificationType{3}));
    EXPECT_EQ(presenter->windowController()->contentBox.lock()->contentView(), nullptr);
    EXPECT_TRUE(window()->isVisible());

    auto html = QelCustomNotification::initWithIdentifier("h", "<p>offer</p>", QelNotificationType{3});
    presenter->present(html);
    ASSERT_NE(presenter->webView(), nullptr);
    EXPECT_EQ(presenter->webView()->htmlString(), "<p>offer</p>");
    // The web view fills the window's content view and replaces the box content, yet the banner's
    // view controller stays the presenter's notificationViewController.
    EXPECT_EQ(presenter->webView()->frame(), window()->contentView()->frame());
    EXPECT_EQ(presenter->windowController()->contentBox.lock()->contentView(), presenter->webView());
    EXPECT_EQ(presenter->notificationViewController(), bannerController);
    EXPECT_EQ(recorder->calls,
              (Calls{"present b (shown)", "hide b (closed)", "present r (shown)", "present h (shown)"}));

    auto empty = QelCustomNotification::initWithIdentifier("e", "x", QelNotificationType{3});
    // Missing HTML is loaded into the same web view as an empty string.
    empty->setHtmlStringContent(std::nullopt);
    presenter->present(empty);
    EXPECT_EQ(presenter->webView()->htmlString(), "");
}

TEST_F(PresenterTest, DiscountAlertIsShownInTheWindowNotAsAModalAlert) {
    // A discount alert with an additional action still skips the modal responder, so alertTitles
    // stays empty.
    presenter->present(alert("d", {"offer"}, QelNotificationType::discount));
    EXPECT_EQ(recorder->calls, (Calls{"present d (shown)"}));
    EXPECT_TRUE(alertTitles.empty());
    EXPECT_TRUE(foundation::isKind<QelNotificationViewController>(presenter->notificationViewController()));
}

TEST_F(PresenterTest, WindowSlidesInToTheTopRightCornerOfTheMainScreen) {
    // Two screen sizes check that placement follows the main screen's frame rather than fixed
    // numbers.
    for (auto screen : {appkit::Rect{0, 0, 1440, 900}, appkit::Rect{0, 0, 2560, 1440}}) {
        SCOPED_TRACE(appkit::toString(screen));
        appkit::Screen::setScreens({screen});
        presenter->present(banner("b"));
        auto frame = window()->frame();
        // On the 1440x900 screen the window starts at x 1440 with its top at 870, then slides left
        // until its right edge rests at 1420.
        EXPECT_EQ(frame.minX(), screen.maxX()) << "it starts just outside the right edge";
        EXPECT_EQ(frame.maxY(), screen.maxY() - 30);
        EXPECT_EQ(window()->level(), 25);
        EXPECT_TRUE(window()->isKeyWindow());
        // A quarter second in, the window has entered the screen but has not yet reached its
        // resting place.
        foundation::RunLoop::main().runFor(0.25);
        EXPECT_LT(window()->frame().minX(), screen.maxX());
        EXPECT_GT(window()->frame().maxX(), screen.maxX() - 20);
        foundation::RunLoop::main().runFor(0.25);
        frame = window()->frame();
        EXPECT_EQ(frame.maxX(), screen.maxX() - 20);
        EXPECT_EQ(frame.maxY(), screen.maxY() - 30);
        // Hiding before the next size lets the next presentation start off screen again.
        presenter->hide(banner("b"));
    }
}

TEST_F(PresenterTest, WithoutAScreenTheWindowStaysAndThePresentationIsStillReported) {
    // With no screens set, the frame stays at the origin and the window is not shown, yet the
    // presentation is still reported, with the suffix "(closed)".
    appkit::Screen::setScreens({});
    presenter->present(banner("b"));
    EXPECT_EQ(window()->frame().origin, (appkit::Point{0, 0}));
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(recorder->calls, (Calls{"present b (closed)"}));
}

TEST_F(PresenterTest, WithoutADelegateChoicesStillCloseTheWindow) {
    // Without a delegate nothing is recorded, so only the window closing is checked.
    presenter->setDelegate(nullptr);
    presenter->present(actionBanner("n", "Open"));
    auto vc = std::dynamic_pointer_cast<QelNotificationViewController>(presenter->notificationViewController());
    auto at = centreInWindow(vc->closeButton.lock());
    click(at, at);
    EXPECT_FALSE(window()->isVisible());
}

TEST_F(PresenterTest, DelegateMayPresentTheNextNotificationWhileTheBannerReports) {
    // The scheduler presents the next notification from inside the report; the old banner is
    // released then and must not be touched afterwards.
    recorder->onCall = [this](const std::string& what) {
        // Only the close report presents the next banner, so the click itself starts the nested
        // presentation.
        if (what == "close") presenter->present(banner("next"));
    };
    presenter->present(actionBanner("first", "Open"));
    auto at =
        centreInWindow(std::dynamic_pointer_cast<QelNotificationViewController>(presenter->notificationViewController())
                           ->closeButton.lock());
    click(at, at);
    // Cleared so that no later report, including any during TearDown, presents again.
    recorder->onCall = nullptr;
    // The next banner is presented inside the close report, before the first one's hide is
    // reported.
    EXPECT_EQ(recorder->calls,
              (Calls{"present first (shown)", "close first (shown)", "present next (shown)", "hide first (closed)"}));
}

TEST_F(PresenterTest, HideBeforeAnyPresentationLoadsTheWindowAndReportsTheHide) {
    // Hiding before anything was presented still loads the window and reports the hide with the
    // window closed.
    presenter->hide(banner("x"));
    EXPECT_EQ(recorder->calls, (Calls{"hide x (closed)"}));
    EXPECT_TRUE(presenter->windowController()->isWindowLoaded());
}

TEST_F(PresenterTest, WithoutLayoutFilesThereIsNoWindowAndTheDelegateIsStillTold) {
    // The process id keeps this empty directory apart from runs of the same test in other
    // processes.
    auto empty = std::filesystem::temp_directory_path() / ("presenter-no-layouts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    ::setenv("QEL_RESOURCES_DIR", empty.c_str(), 1);
    // With QEL_RESOURCES_DIR pointing at an empty directory the presenter ends up with no window,
    // and both reports still reach the delegate with "(no window)".
    presenter->present(banner("b"));
    presenter->hide(banner("b"));
    ::unsetenv("QEL_RESOURCES_DIR");
    std::filesystem::remove_all(empty);
    EXPECT_EQ(presenter->windowController()->window(), nullptr);
    EXPECT_EQ(recorder->calls, (Calls{"present b (no window)", "hide b (no window)"}));
}
