#pragma once

#include "BaseXPCConnectionManager.h"

// Opens one connection to the data source's service; it does not reconnect by itself.
class ClientConnectionManager : public BaseXPCConnectionManager {
    QEL_OBJECT_CLASS("ClientConnectionManager")
public:
    using BaseXPCConnectionManager::BaseXPCConnectionManager;
    void start() override;
};
