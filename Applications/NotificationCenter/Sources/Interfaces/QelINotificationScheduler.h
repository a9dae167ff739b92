#pragma once
// What the peer may ask of the scheduler; every call arrives on the main thread.

#include <functional>
#include <memory>
#include <string>

class QelNotification;

class QelINotificationScheduler {
public:
    virtual ~QelINotificationScheduler() = default;

    virtual void scheduleWithNotification(const std::shared_ptr<QelNotification>& notification) = 0;
    virtual void deliverWithNotification(const std::shared_ptr<QelNotification>& notification) = 0;
    virtual void removeWithNotificationIdentifier(const std::string& identifier) = 0;
    virtual void validateNotificationWithId(const std::string& identifier,
                                            std::function<void(bool)> completionHandler) = 0;
    virtual void updateWithNotification(const std::shared_ptr<QelNotification>& notification) = 0;
};
