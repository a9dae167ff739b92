/*
 * Picks a user interface for each notification from its concrete type and reports to the delegate
 * what happened. Alerts run a modal alert, and the button index is mapped back to close, main
 * action or additional action. Every other kind is placed as a view in the window made on first
 * use, and that window is then shown. Banner and reminder controllers call back into the
 * presenter, which reports the user's choice and then hides the window, so a hidden report
 * follows. Each entry point holds a strong reference to itself, so the presenter must be owned by
 * a shared_ptr.
 */
#include "QelNotificationPresenter.h"

#include <vector>

#include "AlertUtil.h"
#include "AppKit/Alert.h"
#include "AppKit/Window.h"
#include "Foundation/Bundle.h"
#include "QelAlertNotification.h"
#include "QelCustomNotification.h"
#include "QelNotificationAction.h"
#include "NotificationReminderViewController.h"
#include "QelDiscountNotificationViewController.h"
#include "QelNotificationViewController.h"
#include "QelNotificationWindowController.h"
#include "QelRemindNotification.h"

// Made on the first call only. Later calls return the same controller, so every present and hide
// works on one window.
const std::shared_ptr<QelNotificationWindowController>& QelNotificationPresenter::windowController() {
    if (!windowController_)
        windowController_ = std::make_shared<QelNotificationWindowController>(std::string("NotificationWindow"));
    return windowController_;
}

void QelNotificationPresenter::present(const std::shared_ptr<QelNotification>& notification) {
    if (!notification) return;
    // Alerts and reminders are banners too, so the order of these tests matters.
    if (auto alert = foundation::as<QelAlertNotification>(notification)) {
        // Discount alerts are picked out before the generic alert path, which would otherwise show
        // them modally.
        if (alert->type() == QelNotificationType::discount) {
            // The discount form shows the offer as a banner in the window, never as a modal alert.
            presentViewController(std::make_shared<QelDiscountNotificationViewController>(alert), notification);
            return;
        }
        presentAlert(alert);
        return;
    }
    if (auto custom = foundation::as<QelCustomNotification>(notification)) {
        appkit::Rect frame;
        if (auto window = windowController()->window())
            if (auto root = window->contentView()) frame = root->frame();
        // Each HTML notification gets a new web view, sized to the window's content view when both
        // exist and to a default frame otherwise.
        webView_ = webkit::WebView::initWithFrame(frame, webkit::WebViewConfiguration::make());
        // Missing HTML loads an empty page, with no base URL.
        webView_->loadHTMLString(custom->htmlStringContent().value_or(""), std::nullopt);
        showView(webView_, notification);
        return;
    }
    if (auto reminder = foundation::as<QelRemindNotification>(notification)) {
        presentViewController(std::make_shared<NotificationReminderViewController>(reminder), notification);
        return;
    }
    if (auto banner = foundation::as<QelBannerNotification>(notification)) {
        presentViewController(std::make_shared<QelNotificationViewController>(banner), notification);
        return;
    }
    // A notification of none of these kinds still opens the window, with no content, and is
    // reported as presented.
    showView(nullptr, notification);
}

void QelNotificationPresenter::presentViewController(const std::shared_ptr<appkit::ViewController>& controller,
                                                     const std::shared_ptr<QelNotification>& notification) {
    // Kept so the scheduler can refresh the notification on screen. HTML pages and modal alerts
    // leave the earlier controller in place.
    notificationViewController_ = controller;
    // Only controllers of these two types get the presenter as delegate, so their button presses
    // come back through the callbacks at the end of this file.
    if (auto reminder = std::dynamic_pointer_cast<NotificationReminderViewController>(controller))
        reminder->delegate = shared_from_this();
    if (auto banner = std::dynamic_pointer_cast<QelNotificationViewController>(controller))
        banner->delegate = shared_from_this();
    showView(controller->view(), notification);
}

void QelNotificationPresenter::presentAlert(const std::shared_ptr<QelAlertNotification>& alert) {
    // The buttons are the main action first, then one per additional action, then cancel. A null
    // action or a missing title gives an empty title. Two additional actions make four buttons,
    // with cancel at index 3.
    std::vector<std::string> titles;
    titles.push_back(alert->actionButtonTitle().value_or(""));
    const auto actions = alert->additionalActions().value_or(QelNotificationActions{});
    for (const auto& action : actions) titles.push_back(action && action->title() ? *action->title() : "");
    titles.push_back(foundation::Bundle::mainBundle()->localizedString("notification.cancelButton", "", ""));

    auto keep = shared_from_this();
    // The presented report is sent before the alert runs, because the alert blocks until a button
    // is pressed.
    if (delegate_) delegate_->notificationPresenterDidPresentNotification(*this, alert);
    long response =
        AlertUtil::showInformationalAlert(alert->title().value_or(""), alert->inforamtiveText().value_or(""), titles);
    long index = response - appkit::kAlertFirstButtonReturn;
    // The local copy keeps the delegate alive through its report, even if it was replaced while
    // the alert was open.
    auto d = delegate_;
    if (!d) return;
    // Cancel is tested first. With no additional actions there are two titles, so index 1 means
    // close and index 0 means the main action. Any index outside the buttons reports nothing, and
    // alerts never send a hidden report.
    if (index == static_cast<long>(titles.size()) - 1) {
        d->notificationPresenterDidCloseNotification(*this, alert);
    } else if (index == 0) {
        d->notificationPresenterDidHandleActionForNotification(*this, alert);
    } else if (index >= 1 && index - 1 < static_cast<long>(actions.size())) {
        d->notificationPresenterDidHandleAdditionalActionForNotification(*this, actions[index - 1], alert);
    }
}

void QelNotificationPresenter::showView(const appkit::ViewPtr& view,
                                        const std::shared_ptr<QelNotification>& notification) {
    auto keep = shared_from_this();
    auto& controller = windowController();
    controller->contentView = view;
    // The content box is held weakly, so the view is set there only while the box still exists.
    if (auto box = controller->contentBox.lock()) box->setContentView(view);
    // Layout runs before the window is presented, so it appears with its content already sized.
    if (auto window = controller->window()) window->layoutIfNeeded();
    controller->presentWindow();
    if (delegate_) delegate_->notificationPresenterDidPresentNotification(*this, notification);
}

void QelNotificationPresenter::hide(const std::shared_ptr<QelNotification>& notification) {
    auto keep = shared_from_this();
    // The window is closed only if it exists, but the hidden report is sent either way.
    if (auto window = windowController()->window()) window->close();
    if (delegate_) delegate_->notificationPresenterDidHideNotification(*this, notification);
}

void QelNotificationPresenter::notificationViewControllerDidHandleCloseForNotification(
    QelNotificationViewController&, const std::shared_ptr<QelBannerNotification>& notification) {
    auto keep = shared_from_this();
    // The user's choice is reported before hide, so the delegate hears closed first and then
    // hidden. The three callbacks below use the same order.
    if (delegate_) delegate_->notificationPresenterDidCloseNotification(*this, notification);
    hide(notification);
}

void QelNotificationPresenter::notificationViewControllerDidHandleActionForNotification(
    QelNotificationViewController&, const std::shared_ptr<QelBannerNotification>& notification) {
    auto keep = shared_from_this();
    if (delegate_) delegate_->notificationPresenterDidHandleActionForNotification(*this, notification);
    hide(notification);
}

void QelNotificationPresenter::notificationReminderViewControllerDidHandleMainActionForNotification(
    NotificationReminderViewController&, const std::shared_ptr<QelRemindNotification>& notification) {
    auto keep = shared_from_this();
    if (delegate_) delegate_->notificationPresenterDidHandleActionForNotification(*this, notification);
    hide(notification);
}

void QelNotificationPresenter::notificationReminderViewControllerDidHandleAdditionalActionForNotification(
    NotificationReminderViewController&, const std::shared_ptr<QelNotificationAction>& action,
    const std::shared_ptr<QelRemindNotification>& notification) {
    auto keep = shared_from_this();
    if (delegate_)
        delegate_->notificationPresenterDidHandleAdditionalActionForNotification(*this, action, notification);
    hide(notification);
}
