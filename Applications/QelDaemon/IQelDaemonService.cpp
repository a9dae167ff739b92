/*
 * Builds the daemon service's exported interface, letting the removal reply's second argument, its
 * error, carry error, array and dictionary classes.
 */
#include "IQelDaemonService.h"

std::shared_ptr<xpc::Interface> makeQelDaemonServiceInterface() {
    auto interface = xpc::Interface::interfaceWithProtocol<IQelDaemonService>();
    interface->setClasses({"NSError", "NSArray", "NSMutableArray", "NSDictionary", "NSMutableDictionary"},
                          "removeItemAt:completion:", 1, true);
    return interface;
}
