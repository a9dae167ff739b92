#pragma once
// An extension found as a file (a browser extension): its own URL, name, icon and last-open date.

#include "FileItem.h"

class ExtensionItem : public FileItem {
    QEL_OBJECT_CLASS("ExtensionItem")
public:
    // The last-open dates come from the URL's metadata.
    static std::shared_ptr<ExtensionItem> initWithURL(foundation::URLPtr url, std::optional<std::string> name,
                                                      std::uint64_t size, std::optional<std::string> identifier,
                                                      foundation::URLPtr cachedIconURL);
    ExtensionItem() = default;

    foundation::URLPtr url() const override { return url_; }
    std::optional<std::string> name() const override { return name_; }
    const foundation::URLPtr& iconURL() const { return iconURL_; }
    const std::shared_ptr<foundation::Date>& lastOpen() const { return lastOpen_; }
    std::optional<std::string> extensionName() const;
    void setExtensionName(std::optional<std::string> name);
    // A new, empty mutable list; nothing uses it.
    static foundation::ObjectPtr emptyItems();

    std::string description() const override;

    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

protected:
    void copyFieldsTo(ModelItem& copy) const override;

private:
    foundation::URLPtr iconURL_;
    foundation::URLPtr url_;
    std::shared_ptr<foundation::Date> lastOpen_;
    std::optional<std::string> name_;
    mutable std::mutex extensionNameMutex_;
    std::optional<std::string> extensionName_;
};
