/*
 * Pins the values of the build-time constants and contact details. Each string accessor is checked
 * against its literal. The site address is parsed into a URL so that its scheme, path and query
 * are checked separately, not as one string.
 */
#include <gtest/gtest.h>

#include "Foundation/URL.h"
#include "MacroConstantsProvider.h"

using M = MacroConstantsProvider;

TEST(MacroConstantsProvider, BuildValues) {
    // The pairs hold references to what each accessor returns, so each accessor must hand back a
    // stored string that outlives this array.
    const std::pair<const std::string&, const char*> texts[] = {
        {M::qelVersionString(), "1.0.226"},
        {M::commonUniquePrefix(), "com.jx.qel"},
        {M::mainAppBundleID(), "com.jx.qel.Qel"},
        {M::qelUserAgentBundleID(), "com.jx.qel.QelUserAgent"},
        {M::menuBarHelperBundleId(), "com.jx.qel.QelMenuBarHelper"},
        {M::menuBarHelperTargetName(), "QelMenuBarHelper"},
        {M::ipcurlScheme(), "comjxqelurlscheme"},
        {M::notificationCenterLaunchdPlistName(), "com.jx.qel.QelNotificationCenter"},
        {M::userAgentLaunchdPlistName(), "com.jx.qel.QelUserAgent"},
        {M::organizationID(), "jx"},
        {M::mainBundleLocation(), "/Applications/Qel.app"},
    };
    for (const auto& [value, expected] : texts) EXPECT_EQ(value, expected);
    EXPECT_TRUE(M::shouldHandleQelLegacy());
    EXPECT_EQ(M::resellerID(), std::nullopt);
    // The launchd plist name and the user agent's bundle ID are the same text.
    EXPECT_EQ(M::userAgentLaunchdPlistName(), M::qelUserAgentBundleID());
    // Two calls give one address, so the accessor returns one stored object rather than a new
    // string each time.
    EXPECT_EQ(&M::commonUniquePrefix(), &M::commonUniquePrefix());
}

TEST(MacroConstantsProvider, ContactAddresses) {
    // supportEmail is optional, so it is checked for a value before it is dereferenced.
    ASSERT_TRUE(M::supportEmail());
    EXPECT_NE(M::supportEmail()->find('@'), std::string::npos);
    auto site = foundation::URL::URLWithString(M::webSite());
    ASSERT_TRUE(site);
    EXPECT_EQ(site->scheme(), "https");
    EXPECT_EQ(site->path(), "/");
    EXPECT_EQ(site->query(), "utm_source=about-us&utm_medium=app&utm_campaign=about-us-inapp");
}
