#pragma once
// The three request interfaces that the daemon's service adopts; the main application calls
// them with the privileged connection option.

#include <functional>
#include <memory>

#include "Foundation/Error.h"
#include "Foundation/URL.h"
#include "XPC/Protocol.h"

class IQelAvailabilityCheckServer {
public:
    virtual ~IQelAvailabilityCheckServer() = default;
    virtual void checkIfAvailableWithCompletion(std::function<void(bool)> completion) = 0;
};

class IQelFileRemoveServer {
public:
    virtual ~IQelFileRemoveServer() = default;
    // Replies with the same URL and the error (none on success).
    virtual void removeItemAt(
        std::shared_ptr<foundation::URL> url,
        std::function<void(std::shared_ptr<foundation::URL>, std::shared_ptr<foundation::Error>)> completion) = 0;
};

class IQelUninstallServer {
public:
    virtual ~IQelUninstallServer() = default;
    virtual void uninstallWithApplicationLocation(std::shared_ptr<foundation::URL> url,
                                                  std::function<void(bool)> completion) = 0;
};

#define IQelAvailabilityCheckServer_XPC(REQUIRED, OPTIONAL) \
    REQUIRED(1, checkIfAvailableWithCompletion, "checkIfAvailableWithCompletion:")
QEL_XPC_PROTOCOL(IQelAvailabilityCheckServer, IQelAvailabilityCheckServer_XPC)

#define IQelFileRemoveServer_XPC(REQUIRED, OPTIONAL) REQUIRED(2, removeItemAt, "removeItemAt:completion:")
QEL_XPC_PROTOCOL(IQelFileRemoveServer, IQelFileRemoveServer_XPC)

#define IQelUninstallServer_XPC(REQUIRED, OPTIONAL) \
    REQUIRED(2, uninstallWithApplicationLocation, "uninstallWithApplicationLocation:completion:")
QEL_XPC_PROTOCOL(IQelUninstallServer, IQelUninstallServer_XPC)
