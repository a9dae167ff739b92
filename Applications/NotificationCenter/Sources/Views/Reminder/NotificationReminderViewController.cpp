/*
 * Drives a reminder view, showing its texts and button titles in a shared font when one exists.
 * The not-now button opens a pop-up menu: one row per pop-up action, placed from the button's
 * corner in screen coordinates and attached as a child of the host window. The not-now button
 * stays disabled until the pop-up reports a choice, a hide or its closing. A chosen row is matched
 * back to the reminder's action by identifier and reported to the weakly held delegate. The main
 * button reports straight away.
 */
#include "NotificationReminderViewController.h"

#include "AppKit/Bindings.h"
#include "AppKit/Window.h"
#include "Foundation/UnicodeText.h"
#include "NSAttributedString+Extensions.h"
#include "NSColor+Extensions.h"
#include "NSFont+Extensions.h"
#include "QelMenuItem.h"
#include "QelNotificationAction.h"

QEL_REGISTER_CLASS(NotificationReminderViewController, "NSViewController");

QEL_REGISTER_BINDINGS(NotificationReminderViewController) {
    using C = NotificationReminderViewController;
    b.outlet("notNowButton", &C::notNowButton);
    b.outlet("mainActionButton", &C::mainActionButton);
    b.outlet("titleTextField", &C::titleTextField);
    b.outlet("subTitleTextField", &C::subTitleTextField);
    b.outlet("notNowButtonWidthConstraint", &C::notNowButtonWidthConstraint);
    b.action("notNowButtonAction:", &C::notNowButtonAction);
    b.action("handleMainActionButton:", &C::handleMainActionButton);
}

namespace {
// This is added to the not-now button's width to size the pop-up. Example: a 100-point button
// gives 88.
constexpr double kHideButtonWidthCompensation = -12.0;
}

// The pop-up controller is created here but gets its delegate later, because a shared pointer to
// this controller does not exist yet.
NotificationReminderViewController::NotificationReminderViewController(
    std::shared_ptr<QelRemindNotification> notification)
    : appkit::ViewController(std::string("NotificationReminderViewController")),
      popUpButtonWindowController(
          std::make_shared<PopUpButtonWindowController>(std::string("PopUpButtonWindowBaseController"))),
      notification_(std::move(notification)) {}

// A shared pointer to this controller exists only once the constructor has returned.
void NotificationReminderViewController::becomePopUpDelegate() {
    // The delegate is set only when none is alive, so repeated calls, on load and on each opening,
    // keep an existing delegate.
    if (!popUpButtonWindowController->delegate.lock())
        popUpButtonWindowController->delegate =
            std::static_pointer_cast<NotificationReminderViewController>(shared_from_this());
}

void NotificationReminderViewController::viewDidLoad() {
    appkit::ViewController::viewDidLoad();
    becomePopUpDelegate();
    if (auto button = notNowButton.lock()) button->setKind(ButtonKind::secondary);
}

void NotificationReminderViewController::viewWillAppear() {
    appkit::ViewController::viewWillAppear();
    updateViewContent();
}

void NotificationReminderViewController::update(const std::shared_ptr<QelNotification>& newNotification) {
    auto reminder = foundation::as<QelRemindNotification>(newNotification);
    if (!reminder) return;
    // Menu rows are built only when the menu opens. An open menu therefore keeps the old
    // reminder's rows, while a later choice is matched against the new reminder's actions.
    notification_ = reminder;
    updateViewContent();
}

void NotificationReminderViewController::updateViewContent() {
    if (!notification_) return;
    if (auto field = titleTextField.lock()) field->setStringValue(notification_->title().value_or(""));
    if (auto field = subTitleTextField.lock()) field->setStringValue(notification_->inforamtiveText().value_or(""));
    auto main = mainActionButton.lock();
    auto notNow = notNowButton.lock();
    if (main) main->setTitle(notification_->actionButtonTitle().value_or(""));
    if (notNow) notNow->setTitle(notification_->popUpButtonTitle().value_or(""));
    // The font restyles the titles set just above. Without a font, the plain titles stay as they
    // are.
    if (const auto& font = NSFont::DetailedScanResultsHeaderFont()) {
        if (notNow) notNow->setAttributedTitle(withFont(notNow->attributedTitle(), font));
        if (main) main->setAttributedTitle(withFont(main->attributedTitle(), font));
    }
}

void NotificationReminderViewController::handleMainActionButton(const foundation::ObjectPtr&) {
    // Keeps this controller alive while the delegate handles the report, since it may replace this
    // view.
    auto keep = shared_from_this();
    auto n = notification_;
    if (auto d = delegate.lock()) d->notificationReminderViewControllerDidHandleMainActionForNotification(*this, n);
}

void NotificationReminderViewController::notNowButtonAction(const foundation::ObjectPtr&) {
    auto keep = shared_from_this();
    // Registers again in case the weakly held pop-up delegate has gone away since the view loaded.
    becomePopUpDelegate();
    auto notNow = notNowButton.lock();
    if (!notNow) return;
    // Disabled so that a second press cannot open the menu again. Each of the three pop-up
    // callbacks enables it again.
    notNow->setEnabled(false);

    const appkit::Rect buttonFrame = notNow->frame();
    // The frame corner at minX/maxY is converted from this view to window coordinates, then to
    // screen coordinates when the view has a window. With no window, the anchor stays in window
    // coordinates.
    appkit::Point anchor{buttonFrame.minX(), buttonFrame.maxY()};
    auto ownView = view();
    auto hostWindow = ownView->window();
    anchor = ownView->convertPointToView(anchor, nullptr);
    if (hostWindow) anchor = hostWindow->convertPointToScreen(anchor);

    auto& table = popUpButtonWindowController->tableViewController;
    // The height and the old rows are cleared before refilling, so no row from an earlier opening
    // remains.
    if (table->tableViewHeightConstraint) table->tableViewHeightConstraint->setConstant(0);
    table->dataSource.clear();
    table->tableView->reloadData();
    for (const auto& action :
         notification_ ? notification_->popUpActions().value_or(QelNotificationActions{}) : QelNotificationActions{}) {
        if (!action) continue;
        table->add(std::make_shared<QelMenuItem>(action->identifier().value_or(""), action->title().value_or(""),
                                                 ButtonKind::secondary,
                                                 appkit::Color::colorWithRGB255(54, 154, 204, 1.0), false,
                                                 buttonFrame.height(), false, NSFont::DetailedScanResultsHeaderFont()));
    }

    // The pop-up is shown with this controller as its owner. It is then set up at the anchor with
    // the button's height and the compensated width, and finally attached above the host window.
    popUpButtonWindowController->showWindow(keep);
    popUpButtonWindowController->setup(anchor, buttonFrame.height(),
                                       buttonFrame.width() + kHideButtonWidthCompensation);
    if (const auto& font = NSFont::DetailedScanResultsHeaderFont())
        if (auto hide = popUpButtonWindowController->hideButtonOutlet.lock())
            hide->setAttributedTitle(withFont(hide->attributedTitle(), font));
    if (auto popUpWindow = popUpButtonWindowController->window(); popUpWindow && hostWindow)
        hostWindow->addChildWindow(popUpWindow, appkit::WindowOrderingMode::Above);
}

void NotificationReminderViewController::detachPopUpWindow() {
    auto popUpWindow = popUpButtonWindowController->window();
    auto hostWindow = isViewLoaded() ? view()->window() : nullptr;
    if (popUpWindow && hostWindow) hostWindow->removeChildWindow(popUpWindow);
}

void NotificationReminderViewController::didClickMenuItem(PopUpButtonWindowController&, const std::string& identifier) {
    auto keep = shared_from_this();
    // Everything the menu changed is undone before the delegate hears of the choice.
    popUpButtonWindowController->close();
    if (auto notNow = notNowButton.lock()) notNow->setEnabled(true);
    detachPopUpWindow();

    auto n = notification_;
    std::shared_ptr<QelNotificationAction> chosen;
    if (n && n->popUpActions())
        for (const auto& action : *n->popUpActions())
            // An action without an identifier matches nothing, not even the empty text of its row.
            if (action && action->identifier() &&
                foundation::isCanonicallyEquivalent(*action->identifier(), identifier)) {
                chosen = action;
                break;
            }
    // An identifier with no matching action still reaches the delegate, as an action built from
    // that identifier and an empty string.
    if (!chosen) chosen = QelNotificationAction::initWithIdentifier(identifier, std::string());
    if (auto d = delegate.lock())
        d->notificationReminderViewControllerDidHandleAdditionalActionForNotification(*this, chosen, n);
}

void NotificationReminderViewController::didClickHideButton(PopUpButtonWindowController&) {
    // Hiding closes the menu and detaches it, but reports nothing to the delegate.
    auto keep = shared_from_this();
    popUpButtonWindowController->close();
    if (auto notNow = notNowButton.lock()) notNow->setEnabled(true);
    detachPopUpWindow();
}

void NotificationReminderViewController::didClosePopUpButtonWindowController(PopUpButtonWindowController&) {
    // A pop-up closed by other means only re-enables the not-now button. It is not detached here.
    if (auto notNow = notNowButton.lock()) notNow->setEnabled(true);
}
