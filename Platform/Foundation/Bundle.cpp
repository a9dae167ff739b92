/*
 * Locates the program's resource folder and describes bundles: folders that hold resources and an
 * Info.plist, either flat or under a Contents subfolder. A Bundle keeps three URLs fixed at
 * construction (the bundle, its resources and its Info.plist), and resource lookups and the
 * executable path are built from them. The info dictionary and each strings table are read on
 * first use under the bundle's mutex and kept for the bundle's life, failures included, so later
 * edits to those files are not seen.
 */
#include "Foundation/Bundle.h"

#include <unistd.h>

#include <cstdlib>

#include "Foundation/FileManager.h"
#include "Foundation/PropertyList.h"

#ifndef QEL_BUILD_RESOURCES_DIR
#define QEL_BUILD_RESOURCES_DIR "Resources"
#endif

namespace foundation {

QEL_REGISTER_CLASS(Bundle, "NSObject");

namespace {
// Searched in this order, where the empty entry means the resource folder itself, so a file at the
// top wins over a localized copy.
const char* const kLocalizations[] = {"", "en.lproj", "Base.lproj"};

bool isFolder(const std::string& path) {
    bool dir = false;
    return FileManager::defaultManager().fileExistsAtPath(path, &dir) && dir;
}

// The folder above the one holding this program's executable; empty when it cannot be read.
std::string programPrefix() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string exe(buffer, std::size_t(n));
    // Example: "/usr/bin/qel" has its last slash at 8 and the one before it at 4, giving "/usr";
    // "/bin/qel" finds the earlier slash at 0 and gives "/".
    auto slash = exe.rfind('/');
    if (slash == std::string::npos || slash == 0) return "";
    auto up = exe.rfind('/', slash - 1);
    return up == std::string::npos ? "" : exe.substr(0, up == 0 ? 1 : up);
}
}  // namespace

std::string Bundle::mainResourcesPath() {
    // A non-empty variable wins on every call, but mainBundle() calls this only once, so a later
    // change reaches only direct callers.
    const char* env = std::getenv("QEL_RESOURCES_DIR");
    if (env && *env) return env;
    // Looked up once: the program does not move while it runs.
    static const std::string fromProgram = [] {
        std::string prefix = programPrefix();
        if (prefix.empty()) return std::string(QEL_BUILD_RESOURCES_DIR);
        if (prefix.back() != '/') prefix += '/';
        // Either folder marks an installed layout, and resources then always come from share/qel,
        // even when only lib/qel exists.
        if (isFolder(prefix + "lib/qel") || isFolder(prefix + "share/qel")) return prefix + "share/qel";
        return std::string(QEL_BUILD_RESOURCES_DIR);
    }();
    return fromProgram;
}

Bundle::Bundle(URLPtr bundleURL, URLPtr resourceURL, URLPtr infoURL)
    : bundleURL_(std::move(bundleURL)), resourceURL_(std::move(resourceURL)), infoURL_(std::move(infoURL)) {}

std::shared_ptr<Bundle> Bundle::mainBundle() {
    static std::shared_ptr<Bundle> bundle = [] {
        auto url = URL::fileURLWithPath(mainResourcesPath(), true);
        return std::make_shared<Bundle>(url, url, url->URLByAppendingPathComponent("Info.plist", false));
    }();
    return bundle;
}

std::shared_ptr<Bundle> Bundle::bundleWithURL(const URL& url) {
    std::string path = url.path();
    if (!isFolder(path)) return nullptr;
    auto base = URL::fileURLWithPath(path, true);
    // A Contents folder selects the nested layout, with resources in Contents/Resources and
    // Info.plist in Contents; otherwise everything sits in the folder itself.
    if (isFolder(path + "/Contents")) {
        auto contents = base->URLByAppendingPathComponent("Contents", true);
        return std::make_shared<Bundle>(base, contents->URLByAppendingPathComponent("Resources", true),
                                        contents->URLByAppendingPathComponent("Info.plist", false));
    }
    return std::make_shared<Bundle>(base, base, base->URLByAppendingPathComponent("Info.plist", false));
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
    return bundleWithURL(*URL::fileURLWithPath(path, true));
}

URLPtr Bundle::executableURL() const {
    auto name = stringValue(objectForInfoDictionaryKey("CFBundleExecutable"));
    if (!name || name->empty()) return nullptr;
    // Equal URLs mean the flat layout, where the executable sits at the top of the bundle; the
    // nested layout keeps it in Contents/MacOS.
    if (resourceURL_->isEqual(*bundleURL_)) return bundleURL_->URLByAppendingPathComponent(*name, false);
    return bundleURL_->URLByAppendingPathComponent("Contents/MacOS", true)->URLByAppendingPathComponent(*name, false);
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type,
                                                   const std::string& subdirectory) const {
    if (name.empty()) return std::nullopt;
    // A leading dot on the type is dropped, so ("icon", ".png") and ("icon", "png") both look for
    // "icon.png"; an empty type uses the name as it is.
    std::string file = type.empty() ? name : name + "." + (type[0] == '.' ? type.substr(1) : type);
    for (const char* loc : kLocalizations) {
        std::string path = resourcePath();
        if (!subdirectory.empty()) path += "/" + subdirectory;
        if (*loc) path += std::string("/") + loc;
        path += "/" + file;
        bool dir = false;
        // Any existing entry matches, folders included.
        if (FileManager::defaultManager().fileExistsAtPath(path, &dir)) return path;
    }
    return std::nullopt;
}

URLPtr Bundle::URLForResource(const std::string& name, const std::string& extension,
                              const std::string& subdirectory) const {
    auto path = pathForResource(name, extension, subdirectory);
    if (!path) return nullptr;
    return URL::fileURLWithPath(*path);
}

std::shared_ptr<Dictionary> Bundle::infoDictionary() const {
    std::lock_guard lock(mutex_);
    if (!info_) {
        auto read = PropertyList::readFile(*infoURL_);
        info_ = read ? as<Dictionary>(read.value()) : nullptr;
        // A missing, unreadable or non-dictionary file yields an empty dictionary, which is cached
        // so the file is not read again.
        if (!info_) info_ = Dictionary::make();
    }
    return info_;
}

ObjectPtr Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    return infoDictionary()->objectForKey(key);
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    return stringValue(objectForInfoDictionaryKey("CFBundleIdentifier"));
}

std::shared_ptr<Dictionary> Bundle::table(const std::string& name) const {
    std::lock_guard lock(mutex_);
    if (auto it = tables_.find(name); it != tables_.end()) return it->second;
    std::shared_ptr<Dictionary> t;
    if (auto path = pathForResource(name, "strings")) {
        auto read = PropertyList::readFile(*URL::fileURLWithPath(*path, false));
        if (read) t = as<Dictionary>(read.value());
    }
    // A table that could not be read is cached as null as well, so each name is searched for at
    // most once per bundle.
    tables_[name] = t;
    return t;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value,
                                    const std::string& tableName) const {
    if (auto t = table(tableName.empty() ? "Localizable" : tableName))
        if (auto s = stringValue(t->objectForKey(key))) return *s;
    // Without a table entry the caller's value is returned, or the key itself when that value is
    // empty.
    return value.empty() ? key : value;
}

std::string Bundle::description() const { return "NSBundle <" + bundlePath() + ">"; }

}  // namespace foundation
