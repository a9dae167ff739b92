#include "CrashReporter/CrashReporter.h"
#include "DaemonMigrationManager.h"
#include "Dispatch/Queue.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/RunLoop.h"
#include "MLog.h"
#include "XPC/Log.h"
#include "MacroConstantsProvider.h"
#include "QelDaemonServer.h"

int main(int argc, char** argv) {
    foundation::ProcessInfo::setArguments(argc, argv);
    crashreporter::start(foundation::ProcessInfo::processName(), MacroConstantsProvider::qelVersionString());
    MLog("started " + foundation::ProcessInfo::processName() + " version:" + MacroConstantsProvider::qelVersionString(), "QelDaemon");
    static DaemonMigrationManager migrationManager;
    migrationManager.removeLegacyIfNeeded();
    static auto daemonServer = std::make_shared<QelDaemonServer>();
    daemonServer->start(dispatch::Queue::main());
    foundation::RunLoop::main().run();
    return 0;
}
