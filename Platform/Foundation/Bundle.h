#pragma once
// Bundles: a folder of resources with an information property list and string tables.
// An application bundle ("X.app") keeps them in Contents/ (Info.plist, Resources/, MacOS/); a
// plain folder holds its resources directly. The main bundle's folder is mainResourcesPath().

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Foundation/URL.h"
#include "Foundation/Values.h"

namespace foundation {

class Bundle : public Object {
    QEL_OBJECT_CLASS("NSBundle")
public:
    static std::shared_ptr<Bundle> mainBundle();
    // QEL_RESOURCES_DIR when set; else, for an installed program (bin/ or sbin/ beside lib/qel or
    // share/qel), <prefix>/share/qel; else, for a program run from its build folder, the source
    // tree's Resources/.
    static std::string mainResourcesPath();
    // None when there is no folder at the URL.
    static std::shared_ptr<Bundle> bundleWithURL(const URL& url);
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

    URLPtr bundleURL() const { return bundleURL_; }
    std::string bundlePath() const { return bundleURL_->path(); }
    URLPtr resourceURL() const { return resourceURL_; }
    std::string resourcePath() const { return resourceURL_->path(); }
    // Contents/MacOS/<CFBundleExecutable> of an application bundle; none without that key.
    URLPtr executableURL() const;

    // The resource "name.type" (or "name" when type is empty), looked up in the resources, then
    // in the English and Base localizations; none when missing.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                               const std::string& subdirectory = "") const;
    URLPtr URLForResource(const std::string& name, const std::string& extension,
                          const std::string& subdirectory = "") const;

    // Info.plist as read (an empty dictionary when missing or unreadable).
    std::shared_ptr<Dictionary> infoDictionary() const;
    ObjectPtr objectForInfoDictionaryKey(const std::string& key) const;
    std::optional<std::string> bundleIdentifier() const;

    // The entry for key in the string table ("Localizable" when table is empty); else value when
    // it is not empty; else the key itself.
    std::string localizedString(const std::string& key, const std::string& value = "",
                                const std::string& table = "") const;

    std::string description() const override;

    Bundle(URLPtr bundleURL, URLPtr resourceURL, URLPtr infoURL);

private:
    std::shared_ptr<Dictionary> table(const std::string& name) const;

    URLPtr bundleURL_, resourceURL_, infoURL_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<Dictionary> info_;
    mutable std::map<std::string, std::shared_ptr<Dictionary>> tables_;
};

}  // namespace foundation
