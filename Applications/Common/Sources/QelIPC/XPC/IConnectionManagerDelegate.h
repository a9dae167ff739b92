/*
 * Declares the one callback through which a connection manager reports that it has started,
 * handing over a connection.
 */
#pragma once

#include <memory>

#include "XPC/Connection.h"

class BaseXPCConnectionManager;

class IConnectionManagerDelegate {
public:
    virtual ~IConnectionManagerDelegate() = default;
    virtual void connectionManagerDidStart(BaseXPCConnectionManager& manager,
                                           std::shared_ptr<xpc::Connection> connection) = 0;
};
