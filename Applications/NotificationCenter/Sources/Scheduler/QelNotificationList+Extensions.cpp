/*
 * Keeps the scheduler's queue at one entry per notification type by replacing on insert, and
 * removes entries by identifier. Inserting a second notification of type 3 drops the queued type-3
 * one and appends the new one at the back; a null notification is ignored.
 */
#include "QelNotificationList+Extensions.h"

#include <algorithm>

#include "QelNotification+Fields.h"

namespace QelNotificationList {

void updateWithNotification(List& list, const std::shared_ptr<QelNotification>& notification) {
    if (!notification) return;
    auto type = notificationType(*notification);
    auto same = std::find_if(list.begin(), list.end(), [&](const auto& n) { return notificationType(*n) == type; });
    if (same != list.end()) list.erase(same);
    list.push_back(notification);
}

void remove(List& list, const std::string& identifier) {
    auto match = std::find_if(list.begin(), list.end(), [&](const auto& n) { return hasIdentifier(*n, identifier); });
    if (match != list.end()) list.erase(match);
}

}  // namespace QelNotificationList
