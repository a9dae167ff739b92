#pragma once
// The object exported on each connection to the peer: a thin forwarder. The peer's calls hop to
// the main queue, one block per call in arrival order, and go to the scheduler; the scheduler's
// handler calls go to the peer's proxy of the connection this object was made for.

#include <memory>
#include <string>

#include "Foundation/Object.h"
#include "IQelNotificationCenter.h"
#include "QelINotificationCenter.h"
#include "QelINotificationHandler.h"

class QelNotificationCenterImpl : public foundation::Object,
                                  public IQelNotificationCenter,
                                  public QelINotificationHandler {
    QEL_OBJECT_CLASS("QelNotificationCenterImpl")
public:
    // The peer's proxy; empty when that proxy does not have the client interface.
    std::shared_ptr<QelINotificationHandler> remoteObject;
    // The scheduler.
    std::shared_ptr<QelINotificationCenter> notificationCenter;

    // QelINotificationScheduler, from the peer.
    void scheduleWithNotification(const std::shared_ptr<QelNotification>& notification) override;
    void deliverWithNotification(const std::shared_ptr<QelNotification>& notification) override;
    void removeWithNotificationIdentifier(const std::string& identifier) override;
    void validateNotificationWithId(const std::string& identifier,
                                    std::function<void(bool)> completionHandler) override;
    void updateWithNotification(const std::shared_ptr<QelNotification>& notification) override;

    // QelINotificationRemoteHandlerRegistration, from the peer.
    void registerRemoteHandlerForNotificationIdentifier(const std::string& identifier) override;
    void unregisterRemoteHandlerForNotificationIdentifier(const std::string& identifier) override;

    // QelINotificationHandler, from the scheduler.
    void handleActionForNotification(const std::shared_ptr<QelNotification>& notification) override;
    void handleCloseForNotification(const std::shared_ptr<QelNotification>& notification) override;
    bool respondsToHandleAdditionalAction() const override { return true; }
    void handleAdditionalAction(const std::shared_ptr<QelNotificationAction>& action,
                                const std::shared_ptr<QelNotification>& notification) override;

private:
    std::shared_ptr<QelNotificationCenterImpl> self();
    // Runs `body` on the main queue with the scheduler, if there is one by then.
    void onMain(std::function<void(QelINotificationCenter&)> body);
};
