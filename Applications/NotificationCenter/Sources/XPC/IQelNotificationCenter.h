/*
 * The exported interface adds no methods of its own: it inherits the scheduler and
 * handler-registration interfaces. The tables below bind each method to its selector. In each
 * entry, the number equals the selector's colon count and the method's parameter count.
 */
#pragma once
// The interface the program exports on its connection to the peer, and its binding to the
// link together with the two interfaces it adopts.

#include "GAEvent.h"
#include "QelINotificationRemoteHandlerRegistration.h"
#include "QelINotificationScheduler.h"
#include "QelNotification.h"
#include "XPC/Protocol.h"

// Virtual bases, so a class that reaches either interface by more than one path holds only one
// copy of it.
class IQelNotificationCenter : public virtual QelINotificationRemoteHandlerRegistration,
                               public virtual QelINotificationScheduler {};

// Example: validateNotificationWithId takes the identifier and a completion handler, so its entry
// says 2, matching the two colons in its selector.
#define QelINotificationScheduler_XPC(REQUIRED, OPTIONAL)                                    \
    REQUIRED(1, scheduleWithNotification, "scheduleWithNotification:")                       \
    REQUIRED(1, deliverWithNotification, "deliverWithNotification:")                         \
    REQUIRED(1, removeWithNotificationIdentifier, "removeWithNotificationIdentifier:")       \
    REQUIRED(2, validateNotificationWithId, "validateNotificationWithId:completionHandler:") \
    REQUIRED(1, updateWithNotification, "updateWithNotification:")
QEL_XPC_PROTOCOL(QelINotificationScheduler, QelINotificationScheduler_XPC)

#define QelINotificationRemoteHandlerRegistration_XPC(REQUIRED, OPTIONAL)                                          \
    REQUIRED(1, registerRemoteHandlerForNotificationIdentifier, "registerRemoteHandlerForNotificationIdentifier:") \
    REQUIRED(1, unregisterRemoteHandlerForNotificationIdentifier, "unregisterRemoteHandlerForNotificationIdentifier:")
QEL_XPC_PROTOCOL(QelINotificationRemoteHandlerRegistration, QelINotificationRemoteHandlerRegistration_XPC)

#define IQelNotificationCenter_XPC(REQUIRED, OPTIONAL)
QEL_XPC_PROTOCOL(IQelNotificationCenter, IQelNotificationCenter_XPC, QelINotificationRemoteHandlerRegistration,
                 QelINotificationScheduler)
