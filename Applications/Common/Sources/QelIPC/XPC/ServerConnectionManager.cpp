#include "ServerConnectionManager.h"

#include "MLog.h"
#include "Security/ClientCheck.h"

void ServerConnectionManager::start() {
    MLog("qelxpc listener will resume...", "start()");
    // Our listener needs the privileged option too: it decides which service folder holds the socket.
    auto made = xpc::Listener::initWithMachServiceName(dataSource.connectionManagerMachServiceName(*this),
                                                       dataSource.connectionManagerOptions(*this).value_or(0));
    made->setDelegate(std::static_pointer_cast<ServerConnectionManager>(shared_from_this()));
    {
        std::lock_guard lock(requirementMutex_);
        if (bufferLimits_) made->setBufferLimits(*bufferLimits_);
    }
    made->resume();
    // The socket is still the earlier listener's: dropping that one would take the service down.
    if (!made->isListening() && listener && listener->isListening())
        MLog("qelxpc listener already serving, kept", "start()");
    else listener = made;
    notifyDelegateDidStart();
}

void ServerConnectionManager::stop() {
    if (listener) listener->invalidate();
    BaseXPCConnectionManager::stop();
    // Counted refusals would otherwise go unsaid.
    refusalLog()->flush();
}

void ServerConnectionManager::setBufferLimits(xpc::BufferLimits limits) {
    std::lock_guard lock(requirementMutex_);
    bufferLimits_ = limits;
}

void ServerConnectionManager::setClientRequirement(std::optional<security::Requirement> requirement,
                                                   std::string problem) {
    {
        std::lock_guard lock(requirementMutex_);
        clientRequirement_ = std::move(requirement);
        requirementProblem_ = problem.empty() ? "no client requirement was given" : std::move(problem);
        requirementPending_ = false;
    }
    requirementGiven_.notify_all();
}

void ServerConnectionManager::awaitClientRequirement() {
    std::lock_guard lock(requirementMutex_);
    requirementPending_ = true;
}

std::optional<std::string> ServerConnectionManager::refusalOf(const xpc::Connection& connection) const {
    std::optional<security::Requirement> requirement;
    {
        std::unique_lock lock(requirementMutex_);
        requirementGiven_.wait(lock, [this] { return !requirementPending_; });
        if (!clientRequirement_) return "no usable client requirement (" + requirementProblem_ + ")";
        requirement = clientRequirement_;
    }
    // The process and its groups come from the socket's peer credentials, never from what the
    // client says; all of its code is looked at, not only its executable.
    auto peer = connection.peerCredentials();
    return security::refusalOfClient({peer.pid, peer.pidfd, peer.uid, peer.gid, peer.groups, peer.groupsKnown},
                                     *requirement);
}

void ServerConnectionManager::setRefusalLog(std::shared_ptr<ConnectionRefusalLog> log) {
    std::lock_guard lock(requirementMutex_);
    refusalLog_ = std::move(log);
}

std::shared_ptr<ConnectionRefusalLog> ServerConnectionManager::refusalLog() const {
    std::lock_guard lock(requirementMutex_);
    return refusalLog_;
}

bool ServerConnectionManager::listenerShouldAcceptNewConnection(const std::shared_ptr<xpc::Listener>&,
                                                                const std::shared_ptr<xpc::Connection>& newConnection) {
    const char* function = "listener(_:shouldAcceptNewConnection:)";
    // Logged once the check is done, so that a user's flood of refused connections can be
    // counted instead of written line by line.
    if (auto refusal = refusalOf(*newConnection)) {
        uid_t uid = newConnection->effectiveUserIdentifier();
        auto log = refusalLog();
        if (log->noteRefusal(uid)) {
            std::string line = "refused connection from process " + std::to_string(newConnection->processIdentifier()) +
                               " (uid " + std::to_string(uid) + "): " + *refusal;
            MLog("qelxpc listener shouldAcceptNewConnection", function);
            MLog(line, function);
            log->echo(line);
        }
        return false;
    }
    MLog("qelxpc listener shouldAcceptNewConnection", function);
    dataSource.connectionManagerSetupConnection(*this, newConnection);
    setConnection(newConnection);
    newConnection->resume();
    return true;
}
