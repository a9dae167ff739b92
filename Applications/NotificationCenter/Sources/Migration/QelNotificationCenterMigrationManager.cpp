/*
 * At start-up, and only when legacy handling is enabled, unloads the old user launch agent.
 * Otherwise it does nothing.
 */
#include "QelNotificationCenterMigrationManager.h"

#include "LaunchctlUtil.h"
#include "MacroConstantsProvider.h"

void QelNotificationCenterMigrationManager::removeLegacyIfNeeded() {
    if (!MacroConstantsProvider::shouldHandleQelLegacy()) return;
    LaunchctlUtil::slayBackgroundProcess(LaunchctlUtil::BackgroundProcessType::launchAgent, foundation::UserDomainMask,
                                         "com.kallomir.qel.QelUserAgent.plist");
}
