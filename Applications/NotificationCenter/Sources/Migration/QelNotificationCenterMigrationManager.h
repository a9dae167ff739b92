#pragma once
// The notification program's start-up clean-up: the legacy user agent of the previous
// organisation id is unloaded and its plist deleted.

#include "IMigrating.h"

class QelNotificationCenterMigrationManager : public IMigrating {
public:
    void migrateIfNeeded() override {}
    void removeLegacyIfNeeded() override;
};
