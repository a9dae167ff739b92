#pragma once
// The record fields the scheduler reads, in one place.

#include <cstdint>
#include <string>

#include "QelNotification.h"

inline std::uint64_t notificationType(const QelNotification& n) { return static_cast<std::uint64_t>(n.type()); }
inline std::int64_t notificationPriority(const QelNotification& n) { return static_cast<std::int64_t>(n.priority()); }

// Exact text equality.
inline bool hasIdentifier(const QelNotification& n, const std::string& identifier) {
    return n.identifier() == identifier;
}
inline bool sameIdentifier(const QelNotification& a, const QelNotification& b) {
    return a.identifier() == b.identifier();
}
