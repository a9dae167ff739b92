#pragma once
// The interface exported on each connection of the daemon's service.

#include "IQelDaemonServerInterfaces.h"
#include "XPC/Interface.h"

class IQelDaemonService : public virtual IQelAvailabilityCheckServer,
                          public virtual IQelFileRemoveServer,
                          public virtual IQelUninstallServer {};

#define IQelDaemonService_XPC(REQUIRED, OPTIONAL)
QEL_XPC_PROTOCOL(IQelDaemonService, IQelDaemonService_XPC, IQelAvailabilityCheckServer, IQelFileRemoveServer,
                 IQelUninstallServer)

// The exported interface with the classes allowed in the error of the removal's reply.
std::shared_ptr<xpc::Interface> makeQelDaemonServiceInterface();
