#include "Foundation/Bundle.h"

#include <cstdlib>

#include "Foundation/FileManager.h"
#include "Foundation/PropertyList.h"

#ifndef QEL_DEFAULT_RESOURCES_DIR
#define QEL_DEFAULT_RESOURCES_DIR "Resources"
#endif

namespace foundation {

QEL_REGISTER_CLASS(Bundle, "NSObject");

namespace {
const char* const kLocalizations[] = {"", "en.lproj", "Base.lproj"};

bool isFolder(const std::string& path) {
    bool dir = false;
    return FileManager::defaultManager().fileExistsAtPath(path, &dir) && dir;
}
}  // namespace

Bundle::Bundle(URLPtr bundleURL, URLPtr resourceURL, URLPtr infoURL)
    : bundleURL_(std::move(bundleURL)), resourceURL_(std::move(resourceURL)), infoURL_(std::move(infoURL)) {}

std::shared_ptr<Bundle> Bundle::mainBundle() {
    static std::shared_ptr<Bundle> bundle = [] {
        const char* env = std::getenv("QEL_RESOURCES_DIR");
        std::string dir = env && *env ? env : QEL_DEFAULT_RESOURCES_DIR;
        auto url = URL::fileURLWithPath(dir, true);
        return std::make_shared<Bundle>(url, url, url->URLByAppendingPathComponent("Info.plist", false));
    }();
    return bundle;
}

std::shared_ptr<Bundle> Bundle::bundleWithURL(const URL& url) {
    std::string path = url.path();
    if (!isFolder(path)) return nullptr;
    auto base = URL::fileURLWithPath(path, true);
    if (isFolder(path + "/Contents")) {
        auto contents = base->URLByAppendingPathComponent("Contents", true);
        return std::make_shared<Bundle>(base, contents->URLByAppendingPathComponent("Resources", true),
                                        contents->URLByAppendingPathComponent("Info.plist", false));
    }
    return std::make_shared<Bundle>(base, base, base->URLByAppendingPathComponent("Info.plist", false));
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) { return bundleWithURL(*URL::fileURLWithPath(path, true)); }

URLPtr Bundle::executableURL() const {
    auto name = stringValue(objectForInfoDictionaryKey("CFBundleExecutable"));
    if (!name || name->empty()) return nullptr;
    if (resourceURL_->isEqual(*bundleURL_)) return bundleURL_->URLByAppendingPathComponent(*name, false);
    return bundleURL_->URLByAppendingPathComponent("Contents/MacOS", true)->URLByAppendingPathComponent(*name, false);
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type, const std::string& subdirectory) const {
    if (name.empty()) return std::nullopt;
    std::string file = type.empty() ? name : name + "." + (type[0] == '.' ? type.substr(1) : type);
    for (const char* loc : kLocalizations) {
        std::string path = resourcePath();
        if (!subdirectory.empty()) path += "/" + subdirectory;
        if (*loc) path += std::string("/") + loc;
        path += "/" + file;
        bool dir = false;
        if (FileManager::defaultManager().fileExistsAtPath(path, &dir)) return path;
    }
    return std::nullopt;
}

URLPtr Bundle::URLForResource(const std::string& name, const std::string& extension, const std::string& subdirectory) const {
    auto path = pathForResource(name, extension, subdirectory);
    if (!path) return nullptr;
    return URL::fileURLWithPath(*path);
}

std::shared_ptr<Dictionary> Bundle::infoDictionary() const {
    std::lock_guard lock(mutex_);
    if (!info_) {
        auto read = PropertyList::readFile(*infoURL_);
        info_ = read ? as<Dictionary>(read.value()) : nullptr;
        if (!info_) info_ = Dictionary::make();
    }
    return info_;
}

ObjectPtr Bundle::objectForInfoDictionaryKey(const std::string& key) const { return infoDictionary()->objectForKey(key); }

std::optional<std::string> Bundle::bundleIdentifier() const { return stringValue(objectForInfoDictionaryKey("CFBundleIdentifier")); }

std::shared_ptr<Dictionary> Bundle::table(const std::string& name) const {
    std::lock_guard lock(mutex_);
    if (auto it = tables_.find(name); it != tables_.end()) return it->second;
    std::shared_ptr<Dictionary> t;
    if (auto path = pathForResource(name, "strings")) {
        auto read = PropertyList::readFile(*URL::fileURLWithPath(*path, false));
        if (read) t = as<Dictionary>(read.value());
    }
    tables_[name] = t;
    return t;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value, const std::string& tableName) const {
    if (auto t = table(tableName.empty() ? "Localizable" : tableName))
        if (auto s = stringValue(t->objectForKey(key))) return *s;
    return value.empty() ? key : value;
}

std::string Bundle::description() const { return "NSBundle <" + bundlePath() + ">"; }

}  // namespace foundation
