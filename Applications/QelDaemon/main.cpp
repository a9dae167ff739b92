#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "CrashReporter/CrashReporter.h"
#include "DaemonMigrationManager.h"
#include "Dispatch/Queue.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/RunLoop.h"
#include "MLog.h"
#include "XPC/Log.h"
#include "MacroConstantsProvider.h"
#include "QelDaemonServer.h"

namespace {
// Each client costs descriptors (its socket, its pidfd, the files its check reads): run out of
// them and every check fails for the wrong reason.
void raiseOpenFileLimit() {
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        MLog(std::string("Can't raise the open-file limit: ") + std::strerror(errno), "QelDaemon");
}
}  // namespace

int main(int argc, char** argv) {
    foundation::ProcessInfo::setArguments(argc, argv);
    crashreporter::start(foundation::ProcessInfo::processName(), MacroConstantsProvider::qelVersionString());
    MLog("started " + foundation::ProcessInfo::processName() + " version:" + MacroConstantsProvider::qelVersionString(), "QelDaemon");
    raiseOpenFileLimit();
    static DaemonMigrationManager migrationManager;
    migrationManager.removeLegacyIfNeeded();
    static auto daemonServer = std::make_shared<QelDaemonServer>();
    daemonServer->start(dispatch::Queue::main());
    foundation::RunLoop::main().run();
    return 0;
}
