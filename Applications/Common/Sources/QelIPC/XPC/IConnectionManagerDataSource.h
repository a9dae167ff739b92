#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Dispatch/Queue.h"
#include "XPC/Connection.h"

class BaseXPCConnectionManager;

// Configures a connection manager; must outlive it.
class IConnectionManagerDataSource {
public:
    virtual ~IConnectionManagerDataSource() = default;
    // Exported interface and object, handlers; the manager resumes the connection afterwards.
    virtual void connectionManagerSetupConnection(BaseXPCConnectionManager& manager,
                                                  std::shared_ptr<xpc::Connection> connection) = 0;
    // The queue on which the manager is made and driven.
    virtual std::shared_ptr<dispatch::Queue> connectionManagerDataSyncQueue(BaseXPCConnectionManager& manager) = 0;
    virtual std::string connectionManagerMachServiceName(BaseXPCConnectionManager& manager) = 0;
    // Options of a client-side connection; none is the empty set.
    virtual std::optional<xpc::ConnectionOptions> connectionManagerOptions(BaseXPCConnectionManager& manager) = 0;
};
