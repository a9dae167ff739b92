#pragma once
// User defaults: the standard defaults of the process and named suites. Each suite is one
// property-list file in the user domain's Library/Preferences, rewritten atomically on every
// change. Objects of the same name share one stored domain in the process. Registration
// defaults belong to the object they were registered on and are never stored.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Foundation/Object.h"
#include "Foundation/Values.h"

namespace foundation {

class UserDefaults {
public:
    // The process's own domain, named after the process.
    static std::shared_ptr<UserDefaults> standardUserDefaults();
    // Drops the shared standard object (tests change HOME between cases).
    static void resetStandardUserDefaults();
    // None for a name that cannot be a suite: empty, the global domain, the process's own
    // domain, or a name that is no plain file name.
    static std::shared_ptr<UserDefaults> initWithSuiteName(const std::string& suiteName);

    const std::string& suiteName() const { return name_; }
    // The file that holds the stored values (real path on disk).
    std::string fileSystemPath() const;

    // The stored value, else the registered one, else none.
    ObjectPtr objectForKey(const std::string& key) const;
    // None removes. A value that is no property-list value is refused and nothing changes.
    void setObject(const ObjectPtr& value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    // Stored values only, without the registration defaults.
    std::shared_ptr<Dictionary> persistentDomain() const;

    void registerDefaults(const std::shared_ptr<Dictionary>& defaults);
    std::shared_ptr<Dictionary> volatileRegistrationDomain() const;

    // Rereads the file, so changes written by another process become visible. False when the
    // file exists but cannot be read as a dictionary.
    [[nodiscard]] bool synchronize();

    // Registered values overlaid by stored ones.
    std::shared_ptr<Dictionary> dictionaryRepresentation() const;

    struct Domain;
    explicit UserDefaults(std::string name, std::shared_ptr<Domain> domain);

private:
    std::string name_;
    std::shared_ptr<Domain> domain_;
    mutable std::mutex registrationMutex_;
    Dictionary::Map registration_;
};

}  // namespace foundation
