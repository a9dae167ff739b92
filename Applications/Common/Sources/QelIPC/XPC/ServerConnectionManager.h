#pragma once

#include <optional>
#include <string>

#include "BaseXPCConnectionManager.h"
#include "Security/Requirement.h"
#include "XPC/Listener.h"

// Listens on the data source's service and accepts only clients whose code satisfies the client
// requirement; without a requirement it accepts nobody.
class ServerConnectionManager : public BaseXPCConnectionManager, public xpc::ListenerDelegate {
    QEL_OBJECT_CLASS("ServerConnectionManager")
public:
    using BaseXPCConnectionManager::BaseXPCConnectionManager;

    void start() override;
    void stop() override;
    bool listenerShouldAcceptNewConnection(const std::shared_ptr<xpc::Listener>& listener,
                                           const std::shared_ptr<xpc::Connection>& newConnection) override;

    // Handed over before start(); `problem` says why there is none, for the refusal lines.
    void setClientRequirement(std::optional<security::Requirement> requirement, std::string problem = "");

    std::shared_ptr<xpc::Listener> listener;

private:
    std::optional<std::string> refusalOf(const xpc::Connection& connection) const;

    mutable std::mutex requirementMutex_;
    std::optional<security::Requirement> clientRequirement_;
    std::string requirementProblem_ = "no client requirement was given";
};
