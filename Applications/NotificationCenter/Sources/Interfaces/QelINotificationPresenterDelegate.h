/*
 * Tells the presenter's owner what became of a notification: it was shown, its window was hidden,
 * the user closed it, the user took its main action, or the user picked one of its additional
 * actions. Every report names the presenter that sent it.
 */
#pragma once
// The presenter's reports, in slot order. Each arrives synchronously, before the present or
// hide call that caused it returns.

#include <memory>

class QelNotification;
class QelNotificationAction;
class QelINotificationPresenter;

class QelINotificationPresenterDelegate {
public:
    virtual ~QelINotificationPresenterDelegate() = default;

    virtual void notificationPresenterDidPresentNotification(QelINotificationPresenter& presenter,
                                                             const std::shared_ptr<QelNotification>& notification) = 0;
    // In the presenter shown here, this follows every hide call, including the one that comes
    // right after a banner or reminder reports the user's choice.
    virtual void notificationPresenterDidHideNotification(QelINotificationPresenter& presenter,
                                                          const std::shared_ptr<QelNotification>& notification) = 0;
    virtual void notificationPresenterDidCloseNotification(QelINotificationPresenter& presenter,
                                                           const std::shared_ptr<QelNotification>& notification) = 0;
    virtual void notificationPresenterDidHandleActionForNotification(
        QelINotificationPresenter& presenter, const std::shared_ptr<QelNotification>& notification) = 0;
    // The action is the one the user picked from the notification's additional actions, passed
    // along as the view or alert gave it.
    virtual void notificationPresenterDidHandleAdditionalActionForNotification(
        QelINotificationPresenter& presenter, const std::shared_ptr<QelNotificationAction>& action,
        const std::shared_ptr<QelNotification>& notification) = 0;
};
