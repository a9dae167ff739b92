#include "ServerConnectionManager.h"

#include "MLog.h"
#include "Security/ClientCheck.h"

void ServerConnectionManager::start() {
    MLog("qelxpc listener will resume...", "start()");
    // Our listener needs the privileged option too: it decides which service folder holds the socket.
    auto made = xpc::Listener::initWithMachServiceName(dataSource.connectionManagerMachServiceName(*this),
                                                       dataSource.connectionManagerOptions(*this).value_or(0));
    made->setDelegate(std::static_pointer_cast<ServerConnectionManager>(shared_from_this()));
    made->resume();
    listener = made;
    notifyDelegateDidStart();
}

void ServerConnectionManager::stop() {
    if (listener) listener->invalidate();
    BaseXPCConnectionManager::stop();
}

void ServerConnectionManager::setClientRequirement(std::optional<security::Requirement> requirement, std::string problem) {
    std::lock_guard lock(requirementMutex_);
    clientRequirement_ = std::move(requirement);
    requirementProblem_ = problem.empty() ? "no client requirement was given" : std::move(problem);
}

std::optional<std::string> ServerConnectionManager::refusalOf(const xpc::Connection& connection) const {
    std::optional<security::Requirement> requirement;
    {
        std::lock_guard lock(requirementMutex_);
        if (!clientRequirement_) return "no usable client requirement (" + requirementProblem_ + ")";
        requirement = clientRequirement_;
    }
    // The process comes from the socket's peer credentials, never from what the client says; all
    // of its code is looked at, not only its executable.
    return security::refusalOfProcess(connection.processIdentifier(), connection.peerProcessDescriptor(), *requirement);
}

bool ServerConnectionManager::listenerShouldAcceptNewConnection(const std::shared_ptr<xpc::Listener>&,
                                                                const std::shared_ptr<xpc::Connection>& newConnection) {
    MLog("qelxpc listener shouldAcceptNewConnection", "listener(_:shouldAcceptNewConnection:)");
    if (auto refusal = refusalOf(*newConnection)) {
        MLog("refused connection from process " + std::to_string(newConnection->processIdentifier()) + " (uid " +
                 std::to_string(newConnection->effectiveUserIdentifier()) + "): " + *refusal,
             "listener(_:shouldAcceptNewConnection:)");
        return false;
    }
    dataSource.connectionManagerSetupConnection(*this, newConnection);
    setConnection(newConnection);
    newConnection->resume();
    return true;
}
