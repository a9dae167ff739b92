#include "CrashReporter/CrashReporter.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/RunLoop.h"
#include "MLog.h"
#include "MacroConstantsProvider.h"

int main(int argc, char** argv) {
    foundation::ProcessInfo::setArguments(argc, argv);
    crashreporter::start(foundation::ProcessInfo::processName(), MacroConstantsProvider::qelVersionString());
    MLog("started " + foundation::ProcessInfo::processName() + " version:" + MacroConstantsProvider::qelVersionString(), "QelDaemon");
    foundation::RunLoop::main().run();
    return 0;
}
