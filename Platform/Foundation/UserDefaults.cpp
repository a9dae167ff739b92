/*
 * Keeps user defaults in property-list files, one per domain, under the user's
 * Library/Preferences. sharedDomain gives every object of one name the same Domain, which holds
 * the file path and the values read at first use behind its own mutex. Each change writes the
 * whole map to disk before memory takes it. Registration defaults live on each UserDefaults object
 * under a separate mutex and answer only keys with no stored value. registryMutex guards both the
 * table of domains and the standard object's slot.
 */
#include "Foundation/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "Foundation/ProcessInfo.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Roots.h"

namespace foundation {

// Shared by all objects of one name. The mutex guards values, which hold the file's contents as
// last read or successfully written.
struct UserDefaults::Domain {
    std::mutex mutex;
    std::string path;  // real path on disk
    Dictionary::Map values;
};

namespace {

constexpr const char* kGlobalDomain = "NSGlobalDomain";

std::string preferencesFolder() { return Roots::fileSystemPath("~/Library/Preferences"); }

// Rejects names that could leave the preferences folder or make hidden files: empty, "." or "..",
// a slash, a NUL, or a leading dot.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.front() != '.';
}

std::string standardDomainName() {
    std::string name = ProcessInfo::processName();
    // A process name that is not a plain file name falls back to a fixed domain name.
    return isPlainFileName(name) ? name : std::string("UserDefaults");
}

// Missing file: empty and fine. Unreadable or not a dictionary: none.
std::optional<Dictionary::Map> readDomainFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing file is an empty domain. Because a failed open need not set errno,
        // filesystem::exists backs the errno check up.
        if (errno == ENOENT) return Dictionary::Map{};
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return Dictionary::Map{};
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file counts as an empty domain, not as unreadable.
    if (bytes.empty()) return Dictionary::Map{};
    auto parsed = PropertyList::read(bytes);
    if (!parsed.ok()) return std::nullopt;
    auto dictionary = as<Dictionary>(parsed.value());
    if (!dictionary) return std::nullopt;
    return dictionary->entries();
}

// Write to a temporary file beside the target, then rename over it: a reader sees the old file
// or the new one, never a part.
bool writeDomainFile(const std::string& path, const Dictionary::Map& values) {
    auto bytes = PropertyList::write(Dictionary::make(values), PropertyList::Format::Binary);
    if (!bytes.ok()) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // mkstemp fills in the six X's to make a unique name in the same folder, so the later rename
    // stays within one file system.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    const auto& data = bytes.value();
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            // An interrupted write is retried; any other error stops the loop, and the short count
            // then fails the store.
            if (errno == EINTR) continue;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Mode 0600 limits the file to its owner, and fsync puts the bytes on disk before the rename
    // makes them the file.
    bool ok = written == data.size() && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    // The descriptor is closed whatever happened before, and a failed close fails the store too.
    ok = ::close(fd) == 0 && ok;
    // On any failure the temporary file is removed and the old file stays as it was.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// One stored domain per file in the process, so two objects of one suite agree.
std::shared_ptr<UserDefaults::Domain> sharedDomain(const std::string& name) {
    std::string path = preferencesFolder() + "/" + name + ".plist";
    std::lock_guard lock(registryMutex());
    // Entries are weak, so a domain lives only while some object uses it; after that, the next
    // request reads the file again.
    static std::map<std::string, std::weak_ptr<UserDefaults::Domain>> domains;
    // operator[] adds an empty entry for a new path, and locking that entry yields null.
    if (auto existing = domains[path].lock()) return existing;
    auto domain = std::make_shared<UserDefaults::Domain>();
    domain->path = path;
    // A file that cannot be read gives an empty domain here instead of a failure.
    if (auto values = readDomainFile(path)) domain->values = std::move(*values);
    domains[path] = domain;
    return domain;
}

std::shared_ptr<UserDefaults>& standardSlot() {
    static std::shared_ptr<UserDefaults> standard;
    return standard;
}

}  // namespace

UserDefaults::UserDefaults(std::string name, std::shared_ptr<Domain> domain)
    : name_(std::move(name)), domain_(std::move(domain)) {}

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
    {
        std::lock_guard lock(registryMutex());
        // The slot is checked under the lock but the object is built outside it. Building calls
        // sharedDomain, which takes the same non-recursive mutex.
        if (auto& slot = standardSlot()) return slot;
    }
    std::string name = standardDomainName();
    auto made = std::make_shared<UserDefaults>(name, sharedDomain(name));
    std::lock_guard lock(registryMutex());
    auto& slot = standardSlot();
    // Two threads may each build an object. The first one stored wins, and both objects share one
    // Domain anyway.
    if (!slot) slot = std::move(made);
    return slot;
}

void UserDefaults::resetStandardUserDefaults() {
    std::lock_guard lock(registryMutex());
    standardSlot().reset();
}

std::shared_ptr<UserDefaults> UserDefaults::initWithSuiteName(const std::string& suiteName) {
    // Refuses unsafe file names, the global domain and the process's own domain name.
    if (!isPlainFileName(suiteName) || suiteName == kGlobalDomain || suiteName == standardDomainName()) return nullptr;
    return std::make_shared<UserDefaults>(suiteName, sharedDomain(suiteName));
}

std::string UserDefaults::fileSystemPath() const { return domain_->path; }

ObjectPtr UserDefaults::objectForKey(const std::string& key) const {
    {
        std::lock_guard lock(domain_->mutex);
        auto it = domain_->values.find(key);
        // A stored value wins over a registered one.
        if (it != domain_->values.end()) return it->second;
    }
    std::lock_guard lock(registrationMutex_);
    auto it = registration_.find(key);
    return it == registration_.end() ? nullptr : it->second;
}

void UserDefaults::setObject(const ObjectPtr& value, const std::string& key) {
    std::lock_guard lock(domain_->mutex);
    // Changes go to a copy, which replaces the values only after the file is written, so a failure
    // leaves both memory and file unchanged.
    auto values = domain_->values;
    if (value) values[key] = value;
    else values.erase(key);
    // A value that cannot be stored (or a failed write) changes nothing, so one bad value never
    // keeps the other values from reaching the file.
    if (!writeDomainFile(domain_->path, values)) {
        std::fprintf(stderr, "UserDefaults: cannot store \"%s\" in %s\n", key.c_str(), domain_->path.c_str());
        return;
    }
    domain_->values = std::move(values);
}

void UserDefaults::removeObjectForKey(const std::string& key) { setObject(nullptr, key); }

std::shared_ptr<Dictionary> UserDefaults::persistentDomain() const {
    std::lock_guard lock(domain_->mutex);
    return Dictionary::make(domain_->values);
}

void UserDefaults::registerDefaults(const std::shared_ptr<Dictionary>& defaults) {
    if (!defaults) return;
    std::lock_guard lock(registrationMutex_);
    // Later registrations overwrite earlier ones key by key; keys they do not name stay.
    for (const auto& [key, value] : defaults->entries()) registration_[key] = value;
}

std::shared_ptr<Dictionary> UserDefaults::volatileRegistrationDomain() const {
    std::lock_guard lock(registrationMutex_);
    return Dictionary::make(registration_);
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(domain_->mutex);
    auto values = readDomainFile(domain_->path);
    // When the file cannot be read, the values in memory stay as they were.
    if (!values) return false;
    // The file's values replace memory completely, so keys removed by another process also
    // disappear here.
    domain_->values = std::move(*values);
    return true;
}

std::shared_ptr<Dictionary> UserDefaults::dictionaryRepresentation() const {
    Dictionary::Map merged;
    {
        std::lock_guard lock(registrationMutex_);
        merged = registration_;
    }
    std::lock_guard lock(domain_->mutex);
    // Stored values are laid over the copy of the registered ones, so they win on shared keys.
    for (const auto& [key, value] : domain_->values) merged[key] = value;
    return Dictionary::make(std::move(merged));
}

}  // namespace foundation
