/*
 * Starts a client connection to the data source's mach service, options defaulting to 0, then
 * tells the delegate.
 */
#include "ClientConnectionManager.h"

#include "MLog.h"

void ClientConnectionManager::start() {
    MLog("qelxpc connection manager start", "start()");
    auto name = dataSource.connectionManagerMachServiceName(*this);
    auto options = dataSource.connectionManagerOptions(*this).value_or(0);
    auto made = xpc::Connection::initWithMachServiceName(name, options);
    // The data source sets the connection up before it is stored and resumed.
    dataSource.connectionManagerSetupConnection(*this, made);
    setConnection(made);
    made->resume();
    notifyDelegateDidStart();
}
