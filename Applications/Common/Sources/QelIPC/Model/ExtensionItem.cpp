/*
 * Builds and archives extension items, which keep their own URL, name, icon URL and last-open date
 * beside the FileItem fields. The URL is also given to FileItem, so the path-based equality, hash
 * and size use it. name() returns the stored name rather than one derived from the URL. The
 * extension name is neither archived nor set at creation.
 */
#include "ExtensionItem.h"

#include "Foundation/StringUtilities.h"
#include "NSURL+Additions.h"

using namespace foundation;

QEL_REGISTER_CLASS(ExtensionItem, "FileItem");

std::shared_ptr<ExtensionItem> ExtensionItem::initWithURL(URLPtr url, std::optional<std::string> name,
                                                          std::uint64_t size, std::optional<std::string> identifier,
                                                          URLPtr cachedIconURL) {
    auto item = std::make_shared<ExtensionItem>();
    // The last-access date is read twice: once for the file's last-open date and once for
    // lastOpen_. A null URL leaves both null.
    auto lastAccess = url ? NSURLAdditions::lastAccessDate(*url) : nullptr;
    item->setUpFile(url, size, lastAccess, std::move(identifier));
    item->name_ = std::move(name);
    item->url_ = std::move(url);
    item->lastOpen_ = item->url_ ? NSURLAdditions::lastAccessDate(*item->url_) : nullptr;
    item->iconURL_ = std::move(cachedIconURL);
    return item;
}

std::optional<std::string> ExtensionItem::extensionName() const {
    std::lock_guard lock(extensionNameMutex_);
    return extensionName_;
}

void ExtensionItem::setExtensionName(std::optional<std::string> name) {
    std::lock_guard lock(extensionNameMutex_);
    extensionName_ = std::move(name);
}

ObjectPtr ExtensionItem::emptyItems() { return MutableArray::make(); }

std::string ExtensionItem::description() const { return format("%@ URL: %@.", fileDescription(), url_); }

// Copies keep the extension's own fields, which the file item's copy would drop.
void ExtensionItem::copyFieldsTo(ModelItem& copy) const {
    FileItem::copyFieldsTo(copy);
    auto& extension = dynamic_cast<ExtensionItem&>(copy);
    extension.iconURL_ = iconURL_;
    extension.url_ = url_;
    extension.lastOpen_ = lastOpen_;
    extension.name_ = name_;
    extension.extensionName_ = extensionName();
}

ObjectPtr ExtensionItem::initWithCoder(Coder& coder) {
    auto item = std::make_shared<ExtensionItem>();
    item->decodeFileFields(coder);
    // The date goes under "lastOpen", a key separate from the "lastOpened" key that the file
    // fields use.
    item->lastOpen_ = coder.decodeObjectOfClass<Date>("lastOpen");
    item->url_ = coder.decodeObjectOfClass<URL>("url");
    item->iconURL_ = coder.decodeObjectOfClass<URL>("iconURL");
    item->name_ = decodeModelText(coder, "name");
    // Any failed decode above, including one in the file fields, discards the item.
    return coder.failed() ? nullptr : item;
}

void ExtensionItem::encodeWithCoder(Coder& coder) const {
    encodeFileFields(coder);
    coder.encodeObject(lastOpen_, "lastOpen");
    coder.encodeObject(iconURL_, "iconURL");
    coder.encodeObject(url_, "url");
    coder.encodeString(name_, "name");
}
