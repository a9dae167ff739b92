/*
 * Reads the standard user defaults. isFirstRun logs the flag and returns it, treating a missing or
 * non-Boolean value as a first run.
 */
#include "QelUserDefaults.h"

#include "Foundation/UserDefaults.h"
#include "Foundation/Values.h"
#include "MLog.h"

foundation::ObjectPtr QelUserDefaults::getObject(const std::string& key) {
    return foundation::UserDefaults::standardUserDefaults()->objectForKey(key);
}

bool QelUserDefaults::isFirstRun() {
    bool logged = foundation::boolValue(getObject(kIsFirstRunKey)).value_or(true);
    MLog(std::string("QelUserDefaults.isFirstRun == ") + (logged ? "true" : "false"), "isFirstRun");
    return foundation::boolValue(getObject(kIsFirstRunKey)).value_or(true);
}
