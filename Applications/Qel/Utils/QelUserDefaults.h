#pragma once
// Reads of the standard user defaults, and the first-run flag stored under "isFirstRun".

#include <string>

#include "Foundation/Object.h"

class QelUserDefaults {
public:
    QelUserDefaults() = delete;

    // The standard user defaults' value for the key, or none.
    static foundation::ObjectPtr getObject(const std::string& key);
    // The stored Boolean; true when nothing or something other than a Boolean is stored.
    static bool isFirstRun();

private:
    static constexpr const char* kIsFirstRunKey = "isFirstRun";
};
