#pragma once
// A reminder in the notification window: its texts, a main action button, and a not-now button
// that opens a pop-up menu of the reminder's choices, reported as additional actions.

#include <memory>
#include <optional>
#include <string>

#include "AppKit/Control.h"
#include "AppKit/LayoutConstraint.h"
#include "AppKit/ViewController.h"
#include "Button.h"
#include "INotificationReminderViewControllerDelegate.h"
#include "PopUpButtonWindowController.h"
#include "PopUpButtonWindowControllerDelegate.h"
#include "QelINotificationPresenter.h"
#include "QelRemindNotification.h"

class NotificationReminderViewController : public appkit::ViewController,
                                           public PopUpButtonWindowControllerDelegate,
                                           public QelINotificationViewUpdating {
    QEL_OBJECT_CLASS("NotificationReminderViewController")
public:
    // The only way to make one; the view loads from its layout file when first needed.
    explicit NotificationReminderViewController(std::shared_ptr<QelRemindNotification> notification);

    std::weak_ptr<Button> notNowButton;
    std::weak_ptr<Button> mainActionButton;
    std::weak_ptr<appkit::TextField> titleTextField;
    std::weak_ptr<appkit::TextField> subTitleTextField;
    std::weak_ptr<appkit::LayoutConstraint> notNowButtonWidthConstraint;
    std::weak_ptr<INotificationReminderViewControllerDelegate> delegate;
    std::shared_ptr<PopUpButtonWindowController> popUpButtonWindowController;

    std::optional<std::string> nibName() const override { return "NotificationReminderViewController"; }
    void viewDidLoad() override;
    void viewWillAppear() override;

    // The in-place update: the scheduler has already matched the reminder. Other kinds of
    // notification are ignored. An open menu keeps its rows.
    void update(const std::shared_ptr<QelNotification>& notification) override;
    const std::shared_ptr<QelRemindNotification>& currentNotification() const { return notification_; }

    void handleMainActionButton(const foundation::ObjectPtr& sender);
    void notNowButtonAction(const foundation::ObjectPtr& sender);

    void didClickHideButton(PopUpButtonWindowController& controller) override;
    void didClickMenuItem(PopUpButtonWindowController& controller, const std::string& identifier) override;
    void didClosePopUpButtonWindowController(PopUpButtonWindowController& controller) override;

private:
    void updateViewContent();
    void becomePopUpDelegate();
    void detachPopUpWindow();

    std::shared_ptr<QelRemindNotification> notification_;
};
