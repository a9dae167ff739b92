#pragma once
// An application bundle whose children are the files it left behind.

#include "FileRepresentableGroup.h"
#include "Foundation/Bundle.h"
#include "Foundation/URL.h"

class ApplicationItem : public FileRepresentableGroup {
    QEL_OBJECT_CLASS("ApplicationItem")
public:
    // The name is the bundle's file name without its extension; the last-open date comes from
    // the bundle's metadata.
    static std::shared_ptr<ApplicationItem> initWithURL(foundation::URLPtr url, std::uint64_t size,
                                                        const foundation::ObjectPtr& leftovers,
                                                        std::optional<std::string> identifier,
                                                        HistoryPtr scanningHistory, HistoryPtr cleaningHistory,
                                                        foundation::URLPtr cachedIconURL);
    ApplicationItem() = default;

    static std::shared_ptr<foundation::Dictionary> infoPlist(const foundation::URL& bundleURL);
    static std::optional<std::string> infoPlistPath(const foundation::URL& bundleURL);
    static std::optional<std::string> bundleID(const foundation::URL& bundleURL);
    // The bundle's "CFBundleIconFile" resource of type "icns"; none without the entry or the file.
    static foundation::URLPtr iconURL(const foundation::URL& bundleURL);

    const foundation::URLPtr& url() const { return url_; }
    const std::shared_ptr<foundation::Date>& lastOpen() const { return lastOpen_; }
    std::optional<std::string> path() const;
    std::shared_ptr<foundation::Bundle> bundle() const;
    std::optional<std::string> bundleID() const;
    // The stored icon URL, else the bundle's (not stored).
    foundation::URLPtr iconURL() const;
    std::optional<std::string> applicationName() const;
    void setApplicationName(std::optional<std::string> name);
    std::optional<std::string> name() const override;
    std::optional<std::string> identifier() const override;

    std::string description() const override;
    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) { return decodeGroup<ApplicationItem>(coder); }
    void encodeWithCoder(foundation::Coder& coder) const override;

protected:
    void copyFieldsTo(ModelItem& copy) const override;
    void decodeGroupFields(foundation::Coder& coder) override;

private:
    foundation::URLPtr iconURL_;
    foundation::URLPtr url_;
    std::shared_ptr<foundation::Date> lastOpen_;
    mutable std::mutex nameMutex_;
    mutable std::optional<std::string> applicationName_;
};
