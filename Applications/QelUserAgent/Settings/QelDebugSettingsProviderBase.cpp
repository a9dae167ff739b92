/*
 * Looks a domain up as a key of the whole cached dictionary and casts the value to a dictionary.
 * With no cached dictionary, the result is null.
 */
#include "QelDebugSettingsProviderBase.h"

std::shared_ptr<foundation::Dictionary> QelDebugSettingsProviderBase::settingsForDomain(const std::string& domain) {
    auto settings = cachedSettings();
    if (!settings) return nullptr;
    return foundation::as<foundation::Dictionary>(settings->objectForKey(domain));
}

std::shared_ptr<foundation::Dictionary> QelDebugSettingsProviderBase::cachedSettings() { return nullptr; }
