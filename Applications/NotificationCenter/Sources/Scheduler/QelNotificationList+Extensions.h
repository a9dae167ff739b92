#pragma once
// The two list operations through which the scheduler's queue changes.

#include <memory>
#include <string>
#include <vector>

class QelNotification;

namespace QelNotificationList {

using List = std::vector<std::shared_ptr<QelNotification>>;

// Drops the first element of the argument's type, then appends the argument.
void updateWithNotification(List& list, const std::shared_ptr<QelNotification>& notification);
// Drops the first element with the identifier; later ones with the same identifier stay.
void remove(List& list, const std::string& identifier);

}  // namespace QelNotificationList
