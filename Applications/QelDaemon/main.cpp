#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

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
#include "Security/SigningKey.h"

namespace {
// Each client costs descriptors (its socket, its pidfd, the files its check reads): run out of
// them and every check fails for the wrong reason.
void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        MLog(std::string("Can't raise the open-file limit: ") + std::strerror(errno), "QelDaemon");
}

// What the clients' connections may hold in memory (unread replies, requests not yet handled):
// a client that stops reading is stopped being read, long before the daemon grows large.
constexpr xpc::BufferLimits kClientBufferLimits{16u << 20, 2u << 20};

// SIGTERM and SIGINT only say so through a pipe: the daemon stops on its main run loop, where
// the listener can take its socket file with it and the counted refusals can be written. A
// handler, not a blocked mask, so that the scripts the daemon starts get the signals as usual.
int gStopPipe[2] = {-1, -1};

void noteStopSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(gStopPipe[1], &number, 1);
    errno = saved;
}

void stopOnSignals(const std::shared_ptr<QelDaemonServer>& server) {
    if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        MLog(std::string("Can't watch for SIGTERM: ") + std::strerror(errno), "QelDaemon");
        return;
    }
    foundation::RunLoop::main().addSource(gStopPipe[0], foundation::kCommonModes, [server] {
        unsigned char number = 0;
        if (::read(gStopPipe[0], &number, 1) != 1) return;
        MLog(std::string("stopping on ") + (number == SIGINT ? "SIGINT" : "SIGTERM"), "QelDaemon");
        server->xpcConnectionManager()->stop();
        MLogFlush();
        ::_exit(0);
    });
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
}  // namespace

int main(int argc, char** argv) {
    // Done beside the rest of the start-up, not by the first client's check; the server queues
    // the requirement's group look-up behind it, on the same thread.
    auto preparation = dispatch::Queue::makeSerial(MacroConstantsProvider::commonUniquePrefix() + ".preparation");
    preparation->async(security::prepareCrypto);
    foundation::ProcessInfo::setArguments(argc, argv);
    crashreporter::start(foundation::ProcessInfo::processName(), MacroConstantsProvider::qelVersionString());
    MLog("started " + foundation::ProcessInfo::processName() + " version:" + MacroConstantsProvider::qelVersionString(),
         "QelDaemon");
    raiseOpenFileLimit();
    static DaemonMigrationManager migrationManager;
    migrationManager.removeLegacyIfNeeded();
    static auto daemonServer = std::make_shared<QelDaemonServer>();
    daemonServer->preparationQueue = preparation;
    // Its manager is made on its data-sync queue, the main one: set here, so that it can be
    // configured before start(on:) opens the listener.
    daemonServer->dataSyncQueue = dispatch::Queue::main();
    auto manager = daemonServer->xpcConnectionManager();
    manager->setBufferLimits(kClientBufferLimits);
    // Without a log file, why clients are refused is said on standard error instead.
    manager->refusalLog()->setStandardErrorWithoutLogFile(true);
    stopOnSignals(daemonServer);
    daemonServer->start(dispatch::Queue::main());
    foundation::RunLoop::main().run();
    return 0;
}
