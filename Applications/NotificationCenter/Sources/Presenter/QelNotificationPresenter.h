/*
 * A concrete presenter that holds the notification window controller, the latest web view and view
 * controller, and a strong reference to its delegate. It acts as delegate for the banner and
 * reminder controllers it creates and turns their button callbacks into reports to its own
 * delegate. Its methods call shared_from_this, so it has to be created and owned through a
 * shared_ptr.
 */
#pragma once
// Turns the notification the scheduler wants on screen into user interface: a modal alert, a
// banner, a discount banner, a reminder or an HTML page in the sliding notification window, and
// reports back what happened to it.

#include <memory>

#include "AppKit/ViewController.h"
#include "INotificationReminderViewControllerDelegate.h"
#include "QelINotificationPresenter.h"
#include "QelINotificationPresenterDelegate.h"
#include "QelNotificationWebViewControllerDelegate.h"
#include "WebKit/WebView.h"

class QelNotificationWindowController;
class QelAlertNotification;

class QelNotificationPresenter : public QelINotificationPresenter,
                                 public QelNotificationWebViewControllerDelegate,
                                 public INotificationReminderViewControllerDelegate,
                                 public std::enable_shared_from_this<QelNotificationPresenter> {
public:
    // Nothing is built here. The window controller is made on first use.
    QelNotificationPresenter() = default;

    // QelINotificationPresenter
    std::shared_ptr<QelINotificationPresenterDelegate> delegate() const override { return delegate_; }
    // Only swaps the reference. Neither the old delegate nor the new one gets a report.
    void setDelegate(std::shared_ptr<QelINotificationPresenterDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void present(const std::shared_ptr<QelNotification>& notification) override;
    void hide(const std::shared_ptr<QelNotification>& notification) override;
    // Returned as a plain object, and null until the first banner, discount banner or reminder is
    // shown.
    foundation::ObjectPtr notificationViewController() const override { return notificationViewController_; }

    // QelNotificationWebViewControllerDelegate
    void notificationViewControllerDidHandleCloseForNotification(
        QelNotificationViewController& controller, const std::shared_ptr<QelBannerNotification>& notification) override;
    void notificationViewControllerDidHandleActionForNotification(
        QelNotificationViewController& controller, const std::shared_ptr<QelBannerNotification>& notification) override;

    // INotificationReminderViewControllerDelegate
    void notificationReminderViewControllerDidHandleMainActionForNotification(
        NotificationReminderViewController& controller,
        const std::shared_ptr<QelRemindNotification>& notification) override;
    void notificationReminderViewControllerDidHandleAdditionalActionForNotification(
        NotificationReminderViewController& controller, const std::shared_ptr<QelNotificationAction>& action,
        const std::shared_ptr<QelRemindNotification>& notification) override;

    // Made on first use from the layout file "NotificationWindow"; kept for the presenter's life.
    const std::shared_ptr<QelNotificationWindowController>& windowController();
    // The web view of the latest HTML notification, or null before the first one.
    const std::shared_ptr<webkit::WebView>& webView() const { return webView_; }

private:
    void presentAlert(const std::shared_ptr<QelAlertNotification>& alert);
    void presentViewController(const std::shared_ptr<appkit::ViewController>& controller,
                               const std::shared_ptr<QelNotification>& notification);
    void showView(const appkit::ViewPtr& view, const std::shared_ptr<QelNotification>& notification);

    // Null until windowController() first runs, then kept.
    std::shared_ptr<QelNotificationWindowController> windowController_;
    // Replaced by each HTML notification and kept while other kinds are shown.
    std::shared_ptr<webkit::WebView> webView_;
    // Set only by presentViewController.
    std::shared_ptr<appkit::ViewController> notificationViewController_;
    // May be null, and then every report is skipped.
    std::shared_ptr<QelINotificationPresenterDelegate> delegate_;
};
