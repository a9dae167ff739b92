#pragma once
// Names both ends of the notification link must agree on. Each is computed once, on first use.

#include <string>

// The mach service that QelNotificationCenter connects to.
const std::string& kQelNotificationCenterClientServiceName();
// The userInfo key of a type-2 notification naming the application whose leftovers are meant.
const std::string& kRemovalApplicationID();
