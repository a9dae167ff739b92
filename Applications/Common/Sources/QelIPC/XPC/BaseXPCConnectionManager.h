#pragma once
// A small owner of one XPC connection that a data source configures.

#include <memory>
#include <mutex>

#include "Foundation/Object.h"
#include "IConnectionManagerDataSource.h"
#include "IConnectionManagerDelegate.h"
#include "XPC/Connection.h"

class BaseXPCConnectionManager : public foundation::Object {
    QEL_OBJECT_CLASS("BaseXPCConnectionManager")
public:
    // Must run on the data source's data-sync queue; elsewhere the process stops. There is no
    // initializer without a data source.
    explicit BaseXPCConnectionManager(IConnectionManagerDataSource& dataSource);
    BaseXPCConnectionManager() = delete;

    // The current connection's proxy (with the handler when one is given); none without one.
    virtual foundation::ObjectPtr remoteObject(xpc::ErrorHandler errorHandler = nullptr);
    virtual void start();
    virtual void stop();

    IConnectionManagerDataSource& dataSource;
    std::weak_ptr<IConnectionManagerDelegate> delegate;

    // The current connection; read and written from the data-sync queue and the listener's queue.
    std::shared_ptr<xpc::Connection> connection() const;
    void setConnection(std::shared_ptr<xpc::Connection> connection);

protected:
    void notifyDelegateDidStart();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<xpc::Connection> connection_;
};
