#pragma once
// What a notification is about. Any other value is carried and shown like the rest but has no
// action of its own, so the type is an open set of values.

#include <cstdint>

enum class QelNotificationType : std::uint64_t {
    junk = 1,  // opens the assistant's home screen
    leftovers = 2,  // userInfo holds kRemovalApplicationID
    duplicates = 4,
    bigFiles = 5,
    cleaningResults = 6,
    applicationUpdate = 7,
    discount = 8,  // an alert shown as the discount banner
};
