/*
 * Drives the reminder view controller in a headless window through posted mouse clicks and checks
 * what it shows and reports to its delegate. ReminderTest::show builds the controller from a
 * record and puts its view in a window; openMenu clicks Not now, which opens a pop-up window
 * listing the record's pop-up actions as table rows, and chooseRow clicks one of them.
 * ReminderListener records main and additional-action reports along with the menu and button state
 * seen at each. A chosen row is matched back to an action by identifier in the record current at
 * the click.
 */
#include <string>
#include <vector>

#include "AppKit/Event.h"
#include "AppKit/Window.h"
#include "INotificationReminderViewControllerDelegate.h"
#include "NSFont+Extensions.h"
#include "NotificationReminderViewController.h"
#include "QelMenuItem.h"
#include "QelNotificationAction.h"
#include "QelNotificationType.h"
#include "QelRemindNotification.h"
#include "QelTableRowView.h"
#include "ViewsTestSupport.h"

namespace {

class ReminderListener : public INotificationReminderViewControllerDelegate {
public:
    void notificationReminderViewControllerDidHandleMainActionForNotification(
        NotificationReminderViewController&, const std::shared_ptr<QelRemindNotification>& n) override {
        mains.push_back(n);
    }
    void notificationReminderViewControllerDidHandleAdditionalActionForNotification(
        NotificationReminderViewController& c, const std::shared_ptr<QelNotificationAction>& action,
        const std::shared_ptr<QelRemindNotification>& n) override {
        // Read inside the callback, so the tests can show the menu was closed and Not now
        // re-enabled before the delegate hears of the choice.
        auto notNow = c.notNowButton.lock();
        enabledWhenReported = notNow && notNow->isEnabled();
        menuOpenWhenReported = c.popUpButtonWindowController->window()->isVisible();
        additional.push_back({action, n});
    }
    std::vector<std::shared_ptr<QelRemindNotification>> mains;
    std::vector<std::pair<std::shared_ptr<QelNotificationAction>, std::shared_ptr<QelRemindNotification>>> additional;
    bool enabledWhenReported = false;
    // Starts true so an expected false can only come from a report that actually ran.
    bool menuOpenWhenReported = true;
};

using Actions = std::vector<std::pair<std::string, std::string>>;

// The font of a title's first character, as "<name> <size>".
std::string fontOf(const appkit::AttributedStringPtr& title) {
    auto font = title ? title->fontAtIndex(0) : nullptr;
    // The size is cut to an integer, giving text such as 'SFUIText-Medium 12'.
    return font ? font->fontName() + " " + std::to_string(static_cast<int>(font->pointSize())) : "<none>";
}

std::shared_ptr<QelRemindNotification> reminder(std::optional<Actions> actions,
                                                std::optional<std::string> popUpTitle = "Not now") {
    auto r =
        QelRemindNotification::initWithIdentifier("r1", "Disk almost full", "Clean up 3 GB", QelNotificationType(1));
    r->setActionButtonTitle("Clean");
    r->setPopUpButtonTitle(std::move(popUpTitle));
    // Without actions no list is set at all, unlike Actions{}, which sets an empty one.
    if (actions) {
        QelNotificationActions list;
        for (const auto& [id, title] : *actions) list.push_back(QelNotificationAction::initWithIdentifier(id, title));
        r->setPopUpActions(list);
    }
    return r;
}

class ReminderTest : public ViewsTest {
protected:
    void show(const std::shared_ptr<QelRemindNotification>& n) {
        controller = std::make_shared<NotificationReminderViewController>(n);
        // The fixture owns the listener, so the delegate handed to the controller stays alive for
        // the whole test.
        controller->delegate = listener;
        window = appkit::Window::make({1060, 790, 360, 80});
        window->setContentView(controller->view());
        window->makeKeyAndOrderFront(nullptr);
    }
    static void click(const appkit::WindowPtr& w, const appkit::ViewPtr& v) {
        // The view's centre in window coordinates, since a null target view means the window's
        // own.
        auto p = v->convertPointToView({v->bounds().midX(), v->bounds().midY()}, nullptr);
        w->postEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseDown, p, w));
        w->postEvent(appkit::Event::mouseEvent(appkit::EventType::LeftMouseUp, p, w));
        // Runs the main loop so the posted down and up are handled before the click returns.
        drain();
    }
    void openMenu() {
        click(window, controller->notNowButton.lock());
        // Laying out the pop-up window settles row views and frames before tests read them.
        popUpWindow()->layoutIfNeeded();
    }
    appkit::WindowPtr popUpWindow() { return controller->popUpButtonWindowController->window(); }
    std::shared_ptr<QelTableRowView> row(long i) {
        // Null when the row is missing or is another view class, which callers catch with
        // ASSERT_TRUE.
        return std::dynamic_pointer_cast<QelTableRowView>(
            controller->popUpButtonWindowController->tableViewController->tableView->rowViewAtRow(i));
    }
    void chooseRow(long i) { click(popUpWindow(), row(i)); }
    void TearDown() override {
        // A menu still open has its local event monitor installed; closing it here keeps it from
        // outliving the test.
        if (controller && controller->popUpButtonWindowController->localMonitorForEvents)
            controller->popUpButtonWindowController->close();
        ViewsTest::TearDown();
    }

    std::shared_ptr<ReminderListener> listener = std::make_shared<ReminderListener>();
    std::shared_ptr<NotificationReminderViewController> controller;
    appkit::WindowPtr window;
};

TEST_F(ReminderTest, ShowsItsTextsAndButtons) {
    show(reminder(Actions{}));
    EXPECT_EQ(controller->titleTextField.lock()->stringValue(), "Disk almost full");
    EXPECT_EQ(controller->subTitleTextField.lock()->stringValue(), "Clean up 3 GB");
    EXPECT_EQ(controller->mainActionButton.lock()->title(), "Clean");
    EXPECT_EQ(controller->mainActionButton.lock()->kind(), ButtonKind::primary);
    EXPECT_EQ(controller->notNowButton.lock()->title(), "Not now");
    EXPECT_EQ(controller->notNowButton.lock()->kind(), ButtonKind::secondary);
    // Both titles come in the header font (a test font stands in for it, TestFonts.cpp).
    for (const auto& button : {controller->mainActionButton.lock(), controller->notNowButton.lock()}) {
        EXPECT_EQ(fontOf(button->attributedTitle()), "SFUIText-Medium 12") << button->title();
        // Pointer equality shows the title uses the shared font object itself.
        EXPECT_EQ(button->attributedTitle()->fontAtIndex(0), NSFont::DetailedScanResultsHeaderFont());
    }

    click(window, controller->mainActionButton.lock());
    ASSERT_EQ(listener->mains.size(), 1u);
    EXPECT_EQ(listener->mains[0], controller->currentNotification());

    auto updated = reminder(std::nullopt, std::nullopt);
    updated->setTitle("Disk full");
    // A record with no pop-up title leaves Not now with an empty title.
    controller->update(updated);
    EXPECT_EQ(controller->titleTextField.lock()->stringValue(), "Disk full");
    EXPECT_EQ(controller->notNowButton.lock()->title(), "");
}

TEST_F(ReminderTest, NotNowOpensAMenuOfThePopUpActionsOverTheButton) {
    show(reminder(Actions{{"1d", "Tomorrow"}, {"1w", "Next week"}, {"never", "Never"}}));
    auto notNow = controller->notNowButton.lock();
    openMenu();
    ASSERT_TRUE(popUpWindow());
    EXPECT_TRUE(popUpWindow()->isVisible());
    // Not now is disabled while its menu is open, and the pop-up is a child of the notification
    // window.
    EXPECT_FALSE(notNow->isEnabled());
    EXPECT_EQ(popUpWindow()->parentWindow(), window);

    auto table = controller->popUpButtonWindowController->tableViewController;
    ASSERT_EQ(table->tableView->numberOfRows(), 3);
    const char* titles[] = {"Tomorrow", "Next week", "Never"};
    for (long i = 0; i < 3; ++i) {
        auto r = row(i);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->label.lock()->stringValue(), titles[i]);
        // The same components QelBlueColor has: 0x36, 0x9a, 0xcc.
        EXPECT_EQ(bytes(r->label.lock()->textColor()), (std::array<int, 4>{54, 154, 204, 255}));
        ASSERT_TRUE(r->label.lock()->font());
        EXPECT_EQ(r->label.lock()->font()->fontName() + " " + std::to_string(int(r->label.lock()->font()->pointSize())),
                  "SFUIText-Medium 12");
        // Each row is as tall as Not now, so rows line up with it.
        EXPECT_EQ(table->dataSource[static_cast<std::size_t>(i)]->cellHeight(), notNow->frame().height());
    }
    auto& popUp = *controller->popUpButtonWindowController;
    EXPECT_EQ(fontOf(popUp.hideButtonOutlet.lock()->attributedTitle()), "SFUIText-Medium 12");
    EXPECT_EQ(popUp.hideButtonHeightConstraint.lock()->constant(), notNow->frame().height());
    // The hide button is as tall as Not now and 12 points narrower.
    EXPECT_EQ(popUp.hideButtonWidthConstraint.lock()->constant(), notNow->frame().width() - 12);
    appkit::Point topLeft = window->convertPointToScreen(
        controller->view()->convertPointToView({notNow->frame().minX(), notNow->frame().maxY()}, nullptr));
    // The menu's top-left must land exactly on the button's top-left in screen coordinates,
    // covering the button.
    EXPECT_EQ((appkit::Point{popUpWindow()->frame().minX(), popUpWindow()->frame().maxY()}), topLeft);

    window->setFrameOrigin({900, 700});
    // Moving the window from x 1060 to 900 shifts the child menu by the same −160.
    EXPECT_EQ(popUpWindow()->frame().minX(), topLeft.x - 160) << "the menu moves with the notification";
}

TEST_F(ReminderTest, AChosenRowIsReportedAsThatActionAfterTheMenuClosed) {
    // Two actions share '1w', so the identifier lookup can be seen to take the first.
    auto n = reminder(Actions{{"1d", "Tomorrow"}, {"1w", "Next week"}, {"1w", "Also next week"}});
    show(n);
    openMenu();
    chooseRow(1);
    ASSERT_EQ(listener->additional.size(), 1u);
    EXPECT_EQ(listener->additional[0].first, (*n->popUpActions())[1]) << "the record's own action object";
    EXPECT_EQ(listener->additional[0].second, n);
    EXPECT_TRUE(listener->enabledWhenReported);
    EXPECT_FALSE(listener->menuOpenWhenReported);
    // Closing detaches the menu from the notification window.
    EXPECT_EQ(popUpWindow()->parentWindow(), nullptr);

    openMenu();
    chooseRow(2);
    ASSERT_EQ(listener->additional.size(), 2u);
    // Row 2 holds 'Also next week' yet reports the action at index 1, the first with identifier
    // '1w'.
    EXPECT_EQ(listener->additional[1].first, (*n->popUpActions())[1]) << "the first action with that identifier";
}

// A row of an action without an identifier reports the empty text, which matches no action: a new
// action with the empty identifier and title comes back, not the record's own action.
TEST_F(ReminderTest, AnActionWithoutIdentifierIsNotMatchedByTheEmptyText) {
    auto n = reminder(Actions{{"1d", "Tomorrow"}});
    auto unnamed = QelNotificationAction::initWithIdentifier(std::nullopt, "Unnamed");
    // The unnamed action goes first, so its row is 0 and 'Tomorrow' moves to row 1.
    n->setPopUpActions(QelNotificationActions{unnamed, (*n->popUpActions())[0]});
    show(n);
    openMenu();
    EXPECT_EQ(row(0)->label.lock()->stringValue(), "Unnamed");
    chooseRow(0);
    ASSERT_EQ(listener->additional.size(), 1u);
    const auto& reported = listener->additional[0].first;
    ASSERT_TRUE(reported);
    EXPECT_NE(reported, unnamed);
    EXPECT_EQ(reported->identifier(), std::optional<std::string>(""));
    EXPECT_EQ(reported->title(), std::optional<std::string>(""));
    EXPECT_EQ(listener->additional[0].second, n);

    openMenu();
    chooseRow(1);
    ASSERT_EQ(listener->additional.size(), 2u);
    EXPECT_EQ(listener->additional[1].first, (*n->popUpActions())[1]);
}

TEST_F(ReminderTest, AnUpdateWhileOpenKeepsTheRowsAndTheChoiceIsLookedUpInTheNewRecord) {
    // 'cafe' plus a combining accent and the precomposed 'café' differ as bytes but are
    // canonically equivalent.
    show(reminder(Actions{{"cafe\u0301", "Decomposed"}, {"gone", "Gone"}}));
    openMenu();
    auto updated = reminder(Actions{{"caf\u00e9", "Composed"}});
    // Updating while the menu is open leaves its two rows from the first record.
    controller->update(updated);
    EXPECT_EQ(row(0)->label.lock()->stringValue(), "Decomposed");
    EXPECT_EQ(controller->popUpButtonWindowController->tableViewController->tableView->numberOfRows(), 2);

    chooseRow(0);
    ASSERT_EQ(listener->additional.size(), 1u);
    EXPECT_EQ(listener->additional[0].first, (*updated->popUpActions())[0])
        << "canonically equivalent identifiers match";
    EXPECT_EQ(listener->additional[0].second, updated);

    openMenu();
    EXPECT_EQ(row(0)->label.lock()->stringValue(), "Composed") << "each opening rebuilds the rows";
    // The record now has no actions, so row 0's identifier matches nothing and a new action comes
    // back with that identifier and an empty title.
    controller->update(reminder(Actions{}));
    chooseRow(0);
    ASSERT_EQ(listener->additional.size(), 2u);
    EXPECT_EQ(listener->additional[1].first->identifier(), std::optional<std::string>("caf\u00e9"));
    EXPECT_EQ(listener->additional[1].first->title(), std::optional<std::string>(""));
}

TEST_F(ReminderTest, HideButtonAndOutsideClicksCloseTheMenuWithoutAReport) {
    // With no actions the table has zero rows and zero height, leaving only the hide button.
    show(reminder(std::nullopt));
    auto notNow = controller->notNowButton.lock();
    openMenu();
    EXPECT_EQ(controller->popUpButtonWindowController->tableViewController->tableView->numberOfRows(), 0);
    EXPECT_EQ(controller->popUpButtonWindowController->tableViewController->tableViewHeightConstraint->constant(), 0);
    click(popUpWindow(), controller->popUpButtonWindowController->hideButtonOutlet.lock());
    EXPECT_FALSE(popUpWindow()->isVisible());
    EXPECT_TRUE(notNow->isEnabled());
    EXPECT_EQ(popUpWindow()->parentWindow(), nullptr);

    openMenu();
    EXPECT_TRUE(popUpWindow()->isVisible());
    // A click on the notification's own title, outside the menu, closes it too.
    click(window, controller->titleTextField.lock());
    EXPECT_FALSE(popUpWindow()->isVisible());
    EXPECT_TRUE(notNow->isEnabled());
    // Neither way of closing sends a report.
    EXPECT_TRUE(listener->additional.empty());
    EXPECT_TRUE(listener->mains.empty());

    openMenu();
    EXPECT_TRUE(popUpWindow()->isVisible()) << "opens again after a click outside";
}

}  // namespace
