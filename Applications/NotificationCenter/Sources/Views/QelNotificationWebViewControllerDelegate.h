#pragma once

#include <memory>

class QelNotificationViewController;
class QelBannerNotification;

// What a banner reports to the presenter.
class QelNotificationWebViewControllerDelegate {
public:
    virtual ~QelNotificationWebViewControllerDelegate() = default;
    // The user closed the banner, or the discount countdown ran out.
    virtual void notificationViewControllerDidHandleCloseForNotification(
        QelNotificationViewController& controller, const std::shared_ptr<QelBannerNotification>& notification) = 0;
    // The user clicked the action button or the banner itself.
    virtual void notificationViewControllerDidHandleActionForNotification(
        QelNotificationViewController& controller, const std::shared_ptr<QelBannerNotification>& notification) = 0;
};
