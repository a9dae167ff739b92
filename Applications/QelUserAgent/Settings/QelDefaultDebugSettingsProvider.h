#pragma once
// Debug settings from "DebugSettings.plist" in the product's local support folder, read once on
// first use and kept for the object's life (also when reading failed).

#include <mutex>
#include <optional>

#include "QelDebugSettingsProviderBase.h"

class QelDefaultDebugSettingsProvider : public QelDebugSettingsProviderBase {
public:
    std::shared_ptr<foundation::Dictionary> cachedSettings() override;

private:
    std::once_flag loaded_;
    std::shared_ptr<foundation::Dictionary> cachedSettings_;
};
