#pragma once
// The root provider, which knows no settings, and the class-level hook through which the
// scheduler finds the installed provider (none unless someone sets one).

#include <memory>

#include "IDebugSettingsProvider.h"

class DebugSettingsProvider : public IDebugSettingsProvider {
public:
    std::shared_ptr<foundation::Dictionary> settingsForDomain(const std::string& domain) override;

    static std::shared_ptr<DebugSettingsProvider> defaultProvider();
    static void setDefaultProvider(std::shared_ptr<DebugSettingsProvider> provider);
};
