#pragma once
// Compared as numbers; 0 for every notification whose priority nobody set.

#include <cstdint>

enum class QelNotificationPriority : std::int64_t {
    normal = 0,
    high = 1,  // pre-empts the notification on screen
};
