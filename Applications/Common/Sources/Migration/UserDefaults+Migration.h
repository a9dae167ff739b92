#pragma once
// Moves the values of an old user-defaults suite into a defaults object, then deletes the old
// suite with the defaults tool.

#include <string>

#include "Foundation/UserDefaults.h"

// The moved values become the object's registration defaults and are also stored in its own
// domain (where it holds no value of its own yet), so they outlive the process after the old
// suite is gone.
void migrateSuitName(foundation::UserDefaults& defaults, const std::string& suiteName);
