#pragma once

#include "IMigrating.h"

class DaemonMigrationManager : public IMigrating {
public:
    void migrateIfNeeded() override {}
    // Deletes the legacy socket file "com.jx.qel.socket" of the support folder.
    void removeLegacyIfNeeded() override;
};
