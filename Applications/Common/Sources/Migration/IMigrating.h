#pragma once

// The start-up clean-up that each program's migration manager adopts.
class IMigrating {
public:
    virtual ~IMigrating() = default;
    virtual void migrateIfNeeded() = 0;
    virtual void removeLegacyIfNeeded() = 0;
};
