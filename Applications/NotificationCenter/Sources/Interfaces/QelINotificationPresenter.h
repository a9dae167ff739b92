#pragma once
// Puts one notification on screen and takes it off again, reporting each step to its delegate
// before returning.

#include <memory>

#include "Foundation/Object.h"
#include "QelINotificationPresenterDelegate.h"

class QelNotification;

class QelINotificationPresenter {
public:
    virtual ~QelINotificationPresenter() = default;

    // Strong on purpose: the scheduler and its presenter keep each other for the process's life.
    virtual std::shared_ptr<QelINotificationPresenterDelegate> delegate() const = 0;
    virtual void setDelegate(std::shared_ptr<QelINotificationPresenterDelegate> delegate) = 0;

    virtual void present(const std::shared_ptr<QelNotification>& notification) = 0;
    virtual void hide(const std::shared_ptr<QelNotification>& notification) = 0;

    // The view controller of the last banner, discount banner or reminder (none before the
    // first); the scheduler refreshes the notification on screen through it. A controller that
    // can be refreshed also adopts QelINotificationViewUpdating.
    virtual foundation::ObjectPtr notificationViewController() const = 0;
};

// Adopted by the banner view controller ("QelNotificationViewController") and the reminder view
// controller ("NotificationReminderViewController"): update(withNotification:).
class QelINotificationViewUpdating {
public:
    virtual ~QelINotificationViewUpdating() = default;
    virtual void update(const std::shared_ptr<QelNotification>& notification) = 0;
};
