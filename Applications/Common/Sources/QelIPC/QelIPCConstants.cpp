/*
 * Defines the shared IPC names; each is a function-local static, initialized once even when first
 * called concurrently.
 */
#include "QelIPCConstants.h"

#include "MacroConstantsProvider.h"

const std::string& kQelNotificationCenterClientServiceName() {
    static const std::string name = MacroConstantsProvider::commonUniquePrefix() + ".NotificationCenterClient";
    return name;
}

const std::string& kRemovalApplicationID() {
    static const std::string key = "removalApplicationID";
    return key;
}
