#pragma once
// The scheduler's local interface: the scheduling calls plus the handler table. Never crosses
// the connection.

#include <memory>
#include <string>

#include "QelINotificationHandler.h"
#include "QelINotificationScheduler.h"

class QelINotificationCenter : public virtual QelINotificationScheduler {
public:
    virtual void registerHandler(const std::shared_ptr<QelINotificationHandler>& handler,
                                 const std::string& identifier) = 0;
    virtual void unregisterHandler(const std::shared_ptr<QelINotificationHandler>& handler,
                                   const std::string& identifier) = 0;
};
