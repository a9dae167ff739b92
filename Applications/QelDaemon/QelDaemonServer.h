#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Dispatch/Queue.h"
#include "Foundation/Object.h"
#include "IConnectionManagerDataSource.h"
#include "Security/Requirement.h"
#include "ServerConnectionManager.h"

// "com.jx.qel.DaemonServer".
const std::string& kQelDaemonServiceName();

// Owns the listener (through its manager) and sets up every accepted connection.
class QelDaemonServer : public foundation::Object, public IConnectionManagerDataSource {
    QEL_OBJECT_CLASS("QelDaemonServer")
public:
    // The client requirement, a root-owned setting (platform path).
    static constexpr const char* kClientRequirementPath = "/Library/Preferences/com.jx.qel.QelDaemon.plist";

    ~QelDaemonServer() override;

    // Must run on `queue`; reads the client requirement and opens the listener.
    void start(std::shared_ptr<dispatch::Queue> queue);

    std::shared_ptr<ServerConnectionManager> xpcConnectionManager();
    std::shared_ptr<dispatch::Queue> dataSyncQueue;
    // A serial queue for the start-up work that the first check needs, done beside the
    // listener's start (the requirement's groups): the daemon hands over the one that prepares
    // the crypto library, so that one thread does both. Without one, start() makes its own.
    std::shared_ptr<dispatch::Queue> preparationQueue;

    void connectionManagerSetupConnection(BaseXPCConnectionManager& manager,
                                          std::shared_ptr<xpc::Connection> connection) override;
    std::shared_ptr<dispatch::Queue> connectionManagerDataSyncQueue(BaseXPCConnectionManager& manager) override;
    std::string connectionManagerMachServiceName(BaseXPCConnectionManager& manager) override;
    std::optional<xpc::ConnectionOptions> connectionManagerOptions(BaseXPCConnectionManager& manager) override;

private:
    void loadClientRequirement();

    std::mutex mutex_;
    std::shared_ptr<ServerConnectionManager> manager_;
    std::optional<security::Requirement> clientRequirement_;
    bool groupLookupQueued_ = false;  // on preparationQueue: resolves the groups, then hands it over
};
