/*
 * Declares a class of static getters that cannot be created from outside. The string getters
 * return references to statics that live for the whole process, while resellerID and supportEmail
 * return optional copies that may be empty.
 */
#pragma once
// The product's build-time identity. Only class methods; never instantiated.

#include <optional>
#include <string>

#include "Foundation/Object.h"

class MacroConstantsProvider : public foundation::Object {
    QEL_OBJECT_CLASS("MacroConstantsProvider")
public:
    static const std::string& qelVersionString();
    static const std::string& commonUniquePrefix();
    static const std::string& mainAppBundleID();
    static const std::string& qelUserAgentBundleID();
    static const std::string& menuBarHelperBundleId();
    static const std::string& menuBarHelperTargetName();
    static bool shouldHandleQelLegacy();
    static const std::string& ipcurlScheme();
    static const std::string& notificationCenterLaunchdPlistName();
    static const std::string& userAgentLaunchdPlistName();
    static const std::string& organizationID();
    static std::optional<std::string> resellerID();
    static const std::string& mainBundleLocation();
    static std::optional<std::string> supportEmail();
    static const std::string& webSite();

private:
    // Private, so only the class itself could create one; callers use the static getters alone.
    MacroConstantsProvider() = default;
};
