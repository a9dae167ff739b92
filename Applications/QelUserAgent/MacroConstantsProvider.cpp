/*
 * Hands out the product's fixed identity values. Each string getter keeps its value in a
 * function-local static, built once on first call (thread-safe since C++11) and returned by const
 * reference, so the reference stays valid until the process ends. The two optional getters return
 * copies, and the one flag is a constant.
 */
#include "MacroConstantsProvider.h"

QEL_REGISTER_CLASS(MacroConstantsProvider, "NSObject");

namespace {
// Filled in by the build; kept as literals so each reads the same for the life of the process.
constexpr const char* kSupportEmail = "support@qel-cleaner.example";
}  // namespace

const std::string& MacroConstantsProvider::qelVersionString() {
    static const std::string v = "1.0.226";
    return v;
}
const std::string& MacroConstantsProvider::commonUniquePrefix() {
    // The shared prefix of the bundle IDs and launchd plist names below. Those are spelled out in
    // full rather than built from it, so changing this value changes none of them.
    static const std::string v = "com.jx.qel";
    return v;
}
const std::string& MacroConstantsProvider::mainAppBundleID() {
    static const std::string v = "com.jx.qel.Qel";
    return v;
}
const std::string& MacroConstantsProvider::qelUserAgentBundleID() {
    static const std::string v = "com.jx.qel.QelUserAgent";
    return v;
}
const std::string& MacroConstantsProvider::menuBarHelperBundleId() {
    static const std::string v = "com.jx.qel.QelMenuBarHelper";
    return v;
}
const std::string& MacroConstantsProvider::menuBarHelperTargetName() {
    static const std::string v = "QelMenuBarHelper";
    return v;
}
// Always true; no setting or input changes it.
bool MacroConstantsProvider::shouldHandleQelLegacy() { return true; }
const std::string& MacroConstantsProvider::ipcurlScheme() {
    static const std::string v = "comjxqelurlscheme";
    return v;
}
const std::string& MacroConstantsProvider::notificationCenterLaunchdPlistName() {
    static const std::string v = "com.jx.qel.QelNotificationCenter";
    return v;
}
const std::string& MacroConstantsProvider::userAgentLaunchdPlistName() {
    // Same text as qelUserAgentBundleID(), but kept as a separate literal, so the two drift apart
    // if only one is edited.
    static const std::string v = "com.jx.qel.QelUserAgent";
    return v;
}
const std::string& MacroConstantsProvider::organizationID() {
    static const std::string v = "jx";
    return v;
}
// Always empty; callers must handle the absent case.
std::optional<std::string> MacroConstantsProvider::resellerID() { return std::nullopt; }
const std::string& MacroConstantsProvider::mainBundleLocation() {
    static const std::string v = "/Applications/Qel.app";
    return v;
}

std::optional<std::string> MacroConstantsProvider::supportEmail() {
    static const std::string v = kSupportEmail;
    // An empty literal yields nullopt rather than an empty string. Otherwise each call returns a
    // copy of the static.
    if (v.empty()) return std::nullopt;
    return v;
}

const std::string& MacroConstantsProvider::webSite() {
    static const std::string v =
        "https://www.qel-cleaner.example/?utm_source=about-us&utm_medium=app&utm_campaign=about-us-inapp";
    return v;
}
