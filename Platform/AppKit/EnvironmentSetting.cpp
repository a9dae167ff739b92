/*
 * Reports an unreadable environment setting on standard error at most once per name and value.
 */
#include "AppKit/EnvironmentSetting.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace appkit {

void reportUnreadableSetting(const char* name, const std::string& value, const std::string& expected,
                             const std::string& fallback) {
    static std::mutex mutex;
    static auto* told = new std::set<std::string>();
    {
        std::lock_guard lock(mutex);
        // Keyed on name=value, so a new bad value of the same setting is reported again.
        if (!told->insert(std::string(name) + "=" + value).second) return;
    }
    std::fprintf(stderr, "%s \"%s\" is not %s; using %s\n", name, value.c_str(), expected.c_str(), fallback.c_str());
}

}  // namespace appkit
