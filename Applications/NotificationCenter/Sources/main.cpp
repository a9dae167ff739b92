#include "CrashReporter/CrashReporter.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/RunLoop.h"
#include "MLog.h"
#include "MacroConstantsProvider.h"

int main(int argc, char** argv) {
    foundation::ProcessInfo::setArguments(argc, argv);
    crashreporter::start(foundation::ProcessInfo::processName(), MacroConstantsProvider::qelVersionString());
    MLog("user agent started with version: " + MacroConstantsProvider::qelVersionString(), "QelNotificationCenter");
    foundation::RunLoop::main().run();
    return 0;
}
