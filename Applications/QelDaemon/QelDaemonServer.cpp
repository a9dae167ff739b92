/*
 * Runs the daemon's listener through one lazily made ServerConnectionManager and sets up each
 * connection it accepts. start() fixes the data-sync queue, makes the manager, loads the client
 * requirement and only then starts the manager. The requirement file is read at once, but its
 * groups are resolved on the serial preparation queue, which then stores the result in
 * clientRequirement_ and hands it to the manager; manager_ and clientRequirement_ are shared under
 * mutex_. Each accepted connection gets its own QelDaemonService, built from a copy of the
 * requirement, a closure that checks the client again, and rights taken from the peer's
 * credentials.
 */
#include "QelDaemonServer.h"

#include <cstdio>
#include <cstdlib>

#include "Foundation/Roots.h"
#include "MLog.h"
#include "MacroConstantsProvider.h"
#include "QelDaemonService.h"

QEL_REGISTER_CLASS(QelDaemonServer, "NSObject");

const std::string& kQelDaemonServiceName() {
    // Built once on the first call, as a thread-safe function-local static, from the common prefix
    // plus ".DaemonServer".
    static const std::string name = MacroConstantsProvider::commonUniquePrefix() + ".DaemonServer";
    return name;
}

void QelDaemonServer::start(std::shared_ptr<dispatch::Queue> queue) {
    dispatch::dispatchPrecondition(queue, "QelDaemonServer.start(on:)");
    dataSyncQueue = std::move(queue);
    // The manager must exist before loadClientRequirement, which uses manager_ directly and never
    // makes it.
    auto manager = xpcConnectionManager();
    loadClientRequirement();
    // The listener opens only after the manager holds a refusal or has been told to await a
    // requirement.
    manager->start();
}

// An empty sync on the serial queue returns only after every block queued before it has run, so
// the queued look-up cannot outlive this object.
QelDaemonServer::~QelDaemonServer() {
    // The look-up uses this server.
    if (groupLookupQueued_) preparationQueue->sync([] {});
}

void QelDaemonServer::loadClientRequirement() {
    std::string path = foundation::Roots::fileSystemPath(kClientRequirementPath);
    auto requirement = security::Requirement::readFromFile(path, 0, security::Requirement::GroupLookup::later);
    // An earlier start's look-up ends first, so that its requirement cannot arrive after this one.
    if (groupLookupQueued_) preparationQueue->sync([] {});
    // An unreadable requirement clears the stored copy and gives the manager none, together with
    // the reason.
    if (!requirement) {
        std::string problem = requirement.error()->localizedDescription();
        std::string line = "client requirement " + std::string(kClientRequirementPath) +
                           " unusable, no client will be accepted: " + problem;
        MLog(line, "start(on:)");
        ConnectionRefusalLog::sayWithoutLogFile(line);
        std::lock_guard lock(mutex_);
        clientRequirement_.reset();
        manager_->setClientRequirement(std::nullopt, problem);
        return;
    }
    // The groups are looked up beside the listener's start, not before it: a name that is not in
    // the group file loads the system's user-database modules. Checks wait for them.
    manager_->awaitClientRequirement();
    if (!preparationQueue)
        preparationQueue = dispatch::Queue::makeSerial(MacroConstantsProvider::commonUniquePrefix() + ".preparation");
    groupLookupQueued_ = true;
    // The closure holds this as a raw pointer; mutable lets the requirement be moved again, into
    // the manager.
    preparationQueue->async([this, loaded = std::move(requirement.value())]() mutable {
        loaded.resolveGroups();
        MLog("client requirement: " + loaded.description(), "start(on:)");
        for (const auto& name : loaded.unknownGroups)
            MLog("client requirement names the group " + name + ", which does not exist: nobody holds it",
                 "start(on:)");
        std::lock_guard lock(mutex_);
        // Copied before the move below; swapping the two lines would store a moved-from value.
        clientRequirement_ = loaded;
        manager_->setClientRequirement(std::move(loaded));
    });
}

std::shared_ptr<ServerConnectionManager> QelDaemonServer::xpcConnectionManager() {
    std::lock_guard lock(mutex_);
    // Passes this server as the manager's data source; every later call returns the same manager.
    if (!manager_) manager_ = std::make_shared<ServerConnectionManager>(*this);
    return manager_;
}

void QelDaemonServer::connectionManagerSetupConnection(BaseXPCConnectionManager& manager,
                                                       std::shared_ptr<xpc::Connection> connection) {
    auto own = xpcConnectionManager();
    // Callbacks from any manager other than this server's own are ignored.
    if (&manager != own.get()) return;
    MLog("setup connection", "connectionManagerSetupConnection(_:connection:)");
    connection->setExportedInterface(makeQelDaemonServiceInterface());
    std::optional<security::Requirement> requirement;
    {
        std::lock_guard lock(mutex_);
        // A copy taken under the lock, so a look-up that finishes later does not change what this
        // connection's service holds.
        requirement = clientRequirement_;
    }
    // Code loaded into the client after acceptance must not act: every privileged request asks
    // again. Weak, as the connection holds the service.
    std::weak_ptr<ServerConnectionManager> weakManager = own;
    std::weak_ptr<xpc::Connection> weakConnection = connection;
    auto clientCheck = [weakManager, weakConnection]() -> std::optional<std::string> {
        auto manager = weakManager.lock();
        auto connection = weakConnection.lock();
        // An ended manager or connection counts as a refusal, so no request runs.
        if (!manager || !connection) return "the connection has ended";
        return manager->refusalOf(*connection);
    };
    // The rights come from the user and groups the kernel recorded at connect.
    auto peer = connection->peerCredentials();
    auto rights = QelDaemonService::rightsFor(peer.uid, peer.gid, peer.groups, peer.groupsKnown, requirement);
    MLog("client uid " + std::to_string(peer.uid) + " is served with " + rights.description,
         "connectionManagerSetupConnection(_:connection:)");
    connection->setExportedObject(std::make_shared<QelDaemonService>(requirement, clientCheck, std::move(rights)));
    connection->setInvalidationHandler(
        [] { MLog("invalidation handler on connection", "connectionManagerSetupConnection(_:connection:)"); });
    connection->setInterruptionHandler([] {
        MLog("interruption handler on connection with main UI", "connectionManagerSetupConnection(_:connection:)");
    });
}

std::shared_ptr<dispatch::Queue> QelDaemonServer::connectionManagerDataSyncQueue(BaseXPCConnectionManager&) {
    // Set by main or by start(); asking earlier is a programming error that ends the process.
    if (!dataSyncQueue) {
        std::fprintf(stderr, "QelDaemonServer: the data-sync queue was asked for before start(on:)\n");
        std::abort();
    }
    return dataSyncQueue;
}

std::string QelDaemonServer::connectionManagerMachServiceName(BaseXPCConnectionManager&) {
    return kQelDaemonServiceName();
}

std::optional<xpc::ConnectionOptions> QelDaemonServer::connectionManagerOptions(BaseXPCConnectionManager&) {
    return xpc::kConnectionPrivileged;
}
