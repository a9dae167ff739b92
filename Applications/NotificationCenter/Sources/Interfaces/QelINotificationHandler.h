#pragma once
// Hears what the user did with a notification: the peer's proxy, the exported object of a
// connection, or the default handler.

#include <memory>
#include <string_view>

class QelNotification;
class QelNotificationAction;

class QelINotificationHandler {
public:
    static constexpr std::string_view kHandleAdditionalActionSelector = "handleAdditionalAction:forNotification:";

    virtual ~QelINotificationHandler() = default;

    virtual void handleActionForNotification(const std::shared_ptr<QelNotification>& notification) = 0;
    virtual void handleCloseForNotification(const std::shared_ptr<QelNotification>& notification) = 0;

    // Optional method: callers ask respondsToHandleAdditionalAction() first, and an adopter
    // that implements handleAdditionalAction answers true.
    virtual bool respondsToHandleAdditionalAction() const { return false; }
    virtual void handleAdditionalAction(const std::shared_ptr<QelNotificationAction>& action,
                                        const std::shared_ptr<QelNotification>& notification) {
        (void)action;
        (void)notification;
    }
};
