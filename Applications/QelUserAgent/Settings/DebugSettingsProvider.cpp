/*
 * Keeps one process-wide default provider in a static shared_ptr guarded by a mutex. The base
 * provider answers no domain.
 */
#include "DebugSettingsProvider.h"

#include <mutex>

namespace {
std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<DebugSettingsProvider>& hook() {
    static std::shared_ptr<DebugSettingsProvider> provider;
    return provider;
}
}  // namespace

std::shared_ptr<foundation::Dictionary> DebugSettingsProvider::settingsForDomain(const std::string&) { return nullptr; }

std::shared_ptr<DebugSettingsProvider> DebugSettingsProvider::defaultProvider() {
    std::lock_guard lock(hookMutex());
    // Returns a copy taken under the lock, so the caller's provider stays alive even if it is
    // replaced afterwards. It is null until a provider is set.
    return hook();
}

void DebugSettingsProvider::setDefaultProvider(std::shared_ptr<DebugSettingsProvider> provider) {
    std::lock_guard lock(hookMutex());
    hook() = std::move(provider);
}
