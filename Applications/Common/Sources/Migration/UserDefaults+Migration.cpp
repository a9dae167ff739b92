/*
 * Copies an old defaults suite's values into the given defaults, then deletes that suite with the
 * defaults tool, even when it held nothing; failures along the way are only logged.
 */
#include "UserDefaults+Migration.h"

#include "MLog.h"
#include "Process+Extensions.h"

void migrateSuitName(foundation::UserDefaults& defaults, const std::string& suiteName) {
    auto oldSuite = foundation::UserDefaults::initWithSuiteName(suiteName);
    if (!oldSuite) return;
    auto values = oldSuite->dictionaryRepresentation();
    if (values->count() == 0) {
        MLog("no settings to migrate", "migrateSuitName(_:)");
    } else {
        defaults.registerDefaults(values);
        auto own = defaults.persistentDomain();
        for (const auto& [key, value] : values->entries()) {
            // Keys the own domain already holds keep their value: with old {a:1, b:2} and own
            // {a:5}, both are registered but only b is written.
            if (!own->objectForKey(key)) defaults.setObject(value, key);
        }
        if (!foundation::UserDefaults::standardUserDefaults()->synchronize())
            MLog("can't reread the settings file after the migration", "migrateSuitName(_:)");
        MLog("migrated settings: " + values->description(), "migrateSuitName(_:)");
    }
    auto result = ProcessExtensions::execute(BashCommand::defaults, std::vector<std::string>{"delete", suiteName});
    if (result.errorDescription) MLog(*result.errorDescription, "migrateSuitName(_:)");
}
