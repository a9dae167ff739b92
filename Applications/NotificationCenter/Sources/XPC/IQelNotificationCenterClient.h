/*
 * The client joins event sending and notification handling and adds setupConnection. Its tables
 * bind each method to a selector, with the number in each entry matching the colon count. The
 * additional-action handler is optional in its table, which is why the exported object checks that
 * the peer's proxy responds before calling it.
 */
#pragma once
// The peer's interface (the program's remote interface), and its binding to the link together
// with the two interfaces it adopts.

#include "GAEvent.h"
#include "IQelGAEventSender.h"
#include "QelINotificationHandler.h"
#include "QelNotification.h"
#include "QelNotificationAction.h"
#include "XPC/Protocol.h"

class IQelNotificationCenterClient : public virtual IQelGAEventSender, public virtual QelINotificationHandler {
public:
    // This takes no arguments, so its entry below counts 0.
    virtual void setupConnection() = 0;
};

#define IQelGAEventSender_XPC(REQUIRED, OPTIONAL) REQUIRED(1, sendWithEvent, "sendWithEvent:")
QEL_XPC_PROTOCOL(IQelGAEventSender, IQelGAEventSender_XPC)

#define QelINotificationHandler_XPC(REQUIRED, OPTIONAL)                      \
    REQUIRED(1, handleActionForNotification, "handleActionForNotification:") \
    REQUIRED(1, handleCloseForNotification, "handleCloseForNotification:")   \
    OPTIONAL(2, handleAdditionalAction, "handleAdditionalAction:forNotification:")
QEL_XPC_PROTOCOL(QelINotificationHandler, QelINotificationHandler_XPC)

#define IQelNotificationCenterClient_XPC(REQUIRED, OPTIONAL) REQUIRED(0, setupConnection, "setupConnection")
QEL_XPC_PROTOCOL(IQelNotificationCenterClient, IQelNotificationCenterClient_XPC, IQelGAEventSender,
                 QelINotificationHandler)
