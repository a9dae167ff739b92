#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "BaseXPCConnectionManager.h"
#include "ConnectionRefusalLog.h"
#include "Security/Requirement.h"
#include "XPC/Listener.h"

// Listens on the data source's service and accepts only clients whose code satisfies the client
// requirement; without a requirement it accepts nobody. The listener may ask about several new
// connections at once: acceptance is thread-safe.
class ServerConnectionManager : public BaseXPCConnectionManager, public xpc::ListenerDelegate {
    QEL_OBJECT_CLASS("ServerConnectionManager")
public:
    using BaseXPCConnectionManager::BaseXPCConnectionManager;

    // A second start while the first listener still serves keeps that listener.
    void start() override;
    void stop() override;
    bool listenerShouldAcceptNewConnection(const std::shared_ptr<xpc::Listener>& listener,
                                           const std::shared_ptr<xpc::Connection>& newConnection) override;

    // Handed over before start(); `problem` says why there is none, for the refusal lines.
    void setClientRequirement(std::optional<security::Requirement> requirement, std::string problem = "");
    // Says that setClientRequirement comes later, from another thread: checks wait for it.
    void awaitClientRequirement();

    // Why the client on `connection` is not served, or none. Asked at acceptance and again
    // before each privileged request.
    [[nodiscard]] std::optional<std::string> refusalOf(const xpc::Connection& connection) const;

    // Summarises repeated refusals per user; tests may give a shorter interval before start().
    // stop() writes the counts it holds.
    void setRefusalLog(std::shared_ptr<ConnectionRefusalLog> log);
    std::shared_ptr<ConnectionRefusalLog> refusalLog() const;
    // The listener's bound on what its connections hold (XPC/BufferBudget.h), before start().
    void setBufferLimits(xpc::BufferLimits limits);

    std::shared_ptr<xpc::Listener> listener;

private:
    mutable std::mutex requirementMutex_;
    mutable std::condition_variable requirementGiven_;
    bool requirementPending_ = false;
    std::optional<security::Requirement> clientRequirement_;
    std::string requirementProblem_ = "no client requirement was given";
    std::shared_ptr<ConnectionRefusalLog> refusalLog_ = std::make_shared<ConnectionRefusalLog>();
    std::optional<xpc::BufferLimits> bufferLimits_;
};
