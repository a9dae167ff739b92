#pragma once
// Named groups (domains) of debug settings.

#include <memory>
#include <string>

#include "Foundation/Values.h"

class IDebugSettingsProvider {
public:
    virtual ~IDebugSettingsProvider() = default;
    // The settings of one domain, or none.
    virtual std::shared_ptr<foundation::Dictionary> settingsForDomain(const std::string& domain) = 0;
};
