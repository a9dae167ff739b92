#include "AppKit/Application.h"
#include "CrashReporter/CrashReporter.h"
#include "Foundation/AutoreleasePool.h"
#include "Foundation/ProcessInfo.h"
#include "MLog.h"
#include "XPC/Log.h"
#include "MacroConstantsProvider.h"
#include "QelNotificationCenterMigrationManager.h"
#include "QelNotificationCenterServerManager.h"
#include "QelNotificationPresenter.h"

int main(int argc, char** argv) {
    // The start-up and the event loop run in one pool scope. Objects are freed by their last
    // owner, so the scope frees nothing itself; it keeps the start-up's shape.
    [[maybe_unused]] foundation::AutoreleasePool pool;
    foundation::ProcessInfo::setArguments(argc, argv);
    crashreporter::start(foundation::ProcessInfo::processName(), MacroConstantsProvider::qelVersionString());
    MLog("user agent started with version: " + MacroConstantsProvider::qelVersionString(), "QelNotificationCenter");
    QelNotificationCenterMigrationManager().removeLegacyIfNeeded();
    auto serverManager = QelNotificationCenterServerManager::make(
        []() -> std::shared_ptr<QelINotificationPresenter> { return std::make_shared<QelNotificationPresenter>(); });
    serverManager->setup();
    appkit::Application::shared()->run();
    return 0;
}
