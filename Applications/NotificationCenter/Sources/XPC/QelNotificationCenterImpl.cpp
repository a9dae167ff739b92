/*
 * Forwards calls in both directions. Each call from the peer becomes a block on the main queue.
 * The block holds the connection's current call and a strong reference to this object, and runs
 * its body only if a scheduler is set by the time it runs. The scheduler's handler calls go
 * straight to the peer's proxy, and are skipped when there is no proxy.
 */
#include "QelNotificationCenterImpl.h"

#include "Dispatch/Queue.h"
#include "XPC/Connection.h"
#include "XPC/RemoteObjectProxy.h"

QEL_REGISTER_CLASS(QelNotificationCenterImpl, "NSObject");

std::shared_ptr<QelNotificationCenterImpl> QelNotificationCenterImpl::self() {
    return std::static_pointer_cast<QelNotificationCenterImpl>(shared_from_this());
}

void QelNotificationCenterImpl::onMain(std::function<void(QelINotificationCenter&)> body) {
    // The call stays counted until the main queue has handled it, so a peer that sends faster
    // than notifications are handled is slowed at its socket instead of filling the main queue.
    dispatch::Queue::main()->async([me = self(), body = std::move(body), held = xpc::Connection::holdCurrentCall()] {
        if (auto center = me->notificationCenter) body(*center);
    });
}

void QelNotificationCenterImpl::scheduleWithNotification(const std::shared_ptr<QelNotification>& notification) {
    onMain([notification](QelINotificationCenter& c) { c.scheduleWithNotification(notification); });
}

void QelNotificationCenterImpl::deliverWithNotification(const std::shared_ptr<QelNotification>& notification) {
    onMain([notification](QelINotificationCenter& c) { c.deliverWithNotification(notification); });
}

void QelNotificationCenterImpl::updateWithNotification(const std::shared_ptr<QelNotification>& notification) {
    onMain([notification](QelINotificationCenter& c) { c.updateWithNotification(notification); });
}

void QelNotificationCenterImpl::removeWithNotificationIdentifier(const std::string& identifier) {
    onMain([identifier](QelINotificationCenter& c) { c.removeWithNotificationIdentifier(identifier); });
}

void QelNotificationCenterImpl::validateNotificationWithId(const std::string& identifier,
                                                           std::function<void(bool)> completionHandler) {
    onMain([identifier, reply = std::move(completionHandler)](QelINotificationCenter& c) {
        // The reply is wrapped, so the scheduler always gets a callable function, even when the
        // peer sent no handler.
        c.validateNotificationWithId(identifier, [reply](bool valid) {
            if (reply) reply(valid);
        });
    });
}

void QelNotificationCenterImpl::registerRemoteHandlerForNotificationIdentifier(const std::string& identifier) {
    // The scheduler is handed this object itself as the handler for that identifier.
    onMain([me = self(), identifier](QelINotificationCenter& c) { c.registerHandler(me, identifier); });
}

void QelNotificationCenterImpl::unregisterRemoteHandlerForNotificationIdentifier(const std::string& identifier) {
    onMain([me = self(), identifier](QelINotificationCenter& c) { c.unregisterHandler(me, identifier); });
}

void QelNotificationCenterImpl::handleActionForNotification(const std::shared_ptr<QelNotification>& notification) {
    // No main-queue hop is needed here. The call goes straight to the peer's proxy, if there is
    // one.
    if (remoteObject) remoteObject->handleActionForNotification(notification);
}

void QelNotificationCenterImpl::handleCloseForNotification(const std::shared_ptr<QelNotification>& notification) {
    if (remoteObject) remoteObject->handleCloseForNotification(notification);
}

void QelNotificationCenterImpl::handleAdditionalAction(const std::shared_ptr<QelNotificationAction>& action,
                                                       const std::shared_ptr<QelNotification>& notification) {
    // The peer's protocol marks this method optional, so it is sent only when the proxy responds
    // to its selector.
    if (xpc::respondsToSelector(remoteObject, QelINotificationHandler::kHandleAdditionalActionSelector))
        remoteObject->handleAdditionalAction(action, notification);
}
