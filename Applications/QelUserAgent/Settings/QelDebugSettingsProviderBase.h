#pragma once
// Answers a domain from the whole settings dictionary; subclasses say where that comes from.

#include "DebugSettingsProvider.h"

class QelDebugSettingsProviderBase : public DebugSettingsProvider {
public:
    std::shared_ptr<foundation::Dictionary> settingsForDomain(const std::string& domain) override;
    // The whole settings dictionary, or none; always none here.
    virtual std::shared_ptr<foundation::Dictionary> cachedSettings();
};
