/*
 * Two reports, each naming the reporting controller and the reminder: the main button was pressed,
 * or an additional action was picked from the not-now menu. Forward declarations are enough here,
 * because every parameter is a reference or a shared pointer.
 */
#pragma once

#include <memory>

class NotificationReminderViewController;
class QelRemindNotification;
class QelNotificationAction;

// What a reminder view reports to the presenter; held weakly by the view.
class INotificationReminderViewControllerDelegate {
public:
    virtual ~INotificationReminderViewControllerDelegate() = default;
    virtual void notificationReminderViewControllerDidHandleMainActionForNotification(
        NotificationReminderViewController& controller, const std::shared_ptr<QelRemindNotification>& notification) = 0;
    virtual void notificationReminderViewControllerDidHandleAdditionalActionForNotification(
        NotificationReminderViewController& controller, const std::shared_ptr<QelNotificationAction>& action,
        const std::shared_ptr<QelRemindNotification>& notification) = 0;
};
