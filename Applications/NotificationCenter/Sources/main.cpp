#include "AppKit/Application.h"
#include "CrashReporter/CrashReporter.h"
#include "Foundation/ProcessInfo.h"
#include "MLog.h"
#include "XPC/Log.h"
#include "MacroConstantsProvider.h"
#include "QelNotificationCenterMigrationManager.h"
#include "QelNotificationCenterServerManager.h"

int main(int argc, char** argv) {
    foundation::ProcessInfo::setArguments(argc, argv);
    crashreporter::start(foundation::ProcessInfo::processName(), MacroConstantsProvider::qelVersionString());
    MLog("user agent started with version: " + MacroConstantsProvider::qelVersionString(), "QelNotificationCenter");
    QelNotificationCenterMigrationManager().removeLegacyIfNeeded();
    auto serverManager = QelNotificationCenterServerManager::make();
    serverManager->setup();
    appkit::Application::shared()->run();
    return 0;
}
