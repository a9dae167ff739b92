/*
 * Builds an application-bundle group from a bundle URL and reads bundle facts such as the info
 * dictionary, bundle ID and icon through the bundle at that URL when they are asked for. The
 * display name is filled lazily under a mutex, and the identifier is the percent-encoded bundle
 * path. Copies and archives carry the URL, icon URL and last-open date alongside the group's own
 * fields.
 */
#include "ApplicationItem.h"

#include "Foundation/StringUtilities.h"
#include "NSURL+Additions.h"

using namespace foundation;

QEL_REGISTER_CLASS(ApplicationItem, "FileRepresentableGroup");

namespace {

// The file name without its extension, so /Applications/Foo.app gives Foo; if removing the
// extension yields no URL, the whole last component is used.
std::optional<std::string> nameOfBundle(const URLPtr& url) {
    if (!url) return std::nullopt;
    auto stem = url->URLByDeletingPathExtension();
    return stem ? stem->lastPathComponent() : url->lastPathComponent();
}

}  // namespace

std::shared_ptr<ApplicationItem> ApplicationItem::initWithURL(URLPtr url, std::uint64_t size,
                                                              const ObjectPtr& leftovers,
                                                              std::optional<std::string> identifier,
                                                              HistoryPtr scanningHistory, HistoryPtr cleaningHistory,
                                                              URLPtr cachedIconURL) {
    auto item = makeGroup<ApplicationItem>(nameOfBundle(url), size, leftovers, std::move(identifier),
                                           std::move(scanningHistory), std::move(cleaningHistory));
    // Read before url is moved into url_ on the next line, which leaves the parameter empty.
    item->lastOpen_ = url ? NSURLAdditions::lastAccessDate(*url) : nullptr;
    item->url_ = std::move(url);
    item->iconURL_ = std::move(cachedIconURL);
    return item;
}

std::shared_ptr<Dictionary> ApplicationItem::infoPlist(const URL& bundleURL) {
    auto bundle = Bundle::bundleWithURL(bundleURL);
    return bundle ? bundle->infoDictionary() : nullptr;
}

std::optional<std::string> ApplicationItem::infoPlistPath(const URL& bundleURL) {
    auto bundle = Bundle::bundleWithURL(bundleURL);
    return bundle ? bundle->pathForResource("info", "plist") : std::nullopt;
}

std::optional<std::string> ApplicationItem::bundleID(const URL& bundleURL) {
    auto info = infoPlist(bundleURL);
    return info ? stringValue(info->objectForKey("CFBundleIdentifier")) : std::nullopt;
}

URLPtr ApplicationItem::iconURL(const URL& bundleURL) {
    auto bundle = Bundle::bundleWithURL(bundleURL);
    if (!bundle) return nullptr;
    auto iconFile = stringValue(bundle->infoDictionary()->objectForKey("CFBundleIconFile"));
    if (!iconFile) return nullptr;
    std::string name = *iconFile;
    // Removes every occurrence of .icns, because the extension is passed separately below:
    // AppIcon.icns becomes AppIcon, and a name without it is used unchanged.
    for (auto at = name.find(".icns"); at != std::string::npos; at = name.find(".icns")) name.erase(at, 5);
    return bundle->URLForResource(name, "icns");
}

std::optional<std::string> ApplicationItem::path() const {
    if (!url_) return std::nullopt;
    return url_->path();
}

// This and bundleID() build a fresh bundle from the URL on every call; nothing is cached.
std::shared_ptr<Bundle> ApplicationItem::bundle() const { return url_ ? Bundle::bundleWithURL(*url_) : nullptr; }

std::optional<std::string> ApplicationItem::bundleID() const { return url_ ? bundleID(*url_) : std::nullopt; }

URLPtr ApplicationItem::iconURL() const {
    if (iconURL_) return iconURL_;
    return url_ ? iconURL(*url_) : nullptr;
}

std::optional<std::string> ApplicationItem::applicationName() const {
    std::lock_guard lock(nameMutex_);
    return applicationName_;
}

void ApplicationItem::setApplicationName(std::optional<std::string> name) {
    std::lock_guard lock(nameMutex_);
    applicationName_ = std::move(name);
}

std::optional<std::string> ApplicationItem::name() const {
    std::lock_guard lock(nameMutex_);
    // Derives the name from the URL once and keeps it; setting none through setApplicationName
    // makes the next call derive it again. applicationName() returns the stored value without this
    // fallback.
    if (!applicationName_) applicationName_ = nameOfBundle(url_);
    return applicationName_;
}

std::optional<std::string> ApplicationItem::identifier() const {
    auto p = path();
    if (!p) return std::nullopt;
    // The path, percent-encoded with the path-allowed set, so /Applications/My App.app becomes
    // /Applications/My%20App.app.
    return percentEncode(*p, URLCharacterSet::PathAllowed);
}

std::string ApplicationItem::description() const { return format("%@ URL: %@.", groupDescription(), url_); }

// Copies keep the bundle's fields, which the group's copy would drop.
void ApplicationItem::copyFieldsTo(ModelItem& copy) const {
    FileRepresentableGroup::copyFieldsTo(copy);
    // Throws std::bad_cast if the copy is not an ApplicationItem.
    auto& item = dynamic_cast<ApplicationItem&>(copy);
    item.iconURL_ = iconURL_;
    item.url_ = url_;
    item.lastOpen_ = lastOpen_;
    // Copies the stored name rather than name(), so a name not yet derived stays unset in the
    // copy; each object's lock is taken on its own.
    item.setApplicationName(applicationName());
}

void ApplicationItem::decodeGroupFields(Coder& coder) {
    FileRepresentableGroup::decodeGroupFields(coder);
    lastOpen_ = coder.decodeObjectOfClass<Date>("lastOpen");
    url_ = coder.decodeObjectOfClass<URL>("url");
    iconURL_ = coder.decodeObjectOfClass<URL>("iconURL");
}

void ApplicationItem::encodeWithCoder(Coder& coder) const {
    encodeGroupFields(coder);
    coder.encodeObject(lastOpen_, "lastOpen");
    coder.encodeObject(iconURL_, "iconURL");
    coder.encodeObject(url_, "url");
}
