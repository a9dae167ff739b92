/*
 * Implements the connection owner: the mutex guards only the stored pointer, proxies come from the
 * data-sync queue, and stop takes the connection out and tears it down.
 */
#include "BaseXPCConnectionManager.h"

BaseXPCConnectionManager::BaseXPCConnectionManager(IConnectionManagerDataSource& source) : dataSource(source) {
    dispatch::dispatchPrecondition(dataSource.connectionManagerDataSyncQueue(*this),
                                   "BaseXPCConnectionManager.init(with:)");
}

foundation::ObjectPtr BaseXPCConnectionManager::remoteObject(xpc::ErrorHandler errorHandler) {
    // Like the constructor, only on the data-sync queue.
    dispatch::dispatchPrecondition(dataSource.connectionManagerDataSyncQueue(*this), "remoteObject(errorHandler:)");
    auto current = connection();
    if (!current) return nullptr;
    // The error handler goes to the proxy only when one is given.
    if (errorHandler) return current->remoteObjectProxyWithErrorHandler(std::move(errorHandler));
    return current->remoteObjectProxy();
}

// Does nothing here; subclasses create the connection.
void BaseXPCConnectionManager::start() {}

void BaseXPCConnectionManager::stop() {
    std::shared_ptr<xpc::Connection> current;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock and handled outside it, so a second stop finds no connection
        // and returns early.
        current = std::move(connection_);
        connection_.reset();
    }
    if (!current) return;
    // Both handlers are detached before the connection is invalidated.
    current->setInvalidationHandler(nullptr);
    current->setInterruptionHandler(nullptr);
    current->invalidate();
}

std::shared_ptr<xpc::Connection> BaseXPCConnectionManager::connection() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

void BaseXPCConnectionManager::setConnection(std::shared_ptr<xpc::Connection> connection) {
    std::lock_guard lock(mutex_);
    connection_ = std::move(connection);
}

void BaseXPCConnectionManager::notifyDelegateDidStart() {
    // A delegate that is gone is skipped.
    if (auto alive = delegate.lock()) alive->connectionManagerDidStart(*this, connection());
}
