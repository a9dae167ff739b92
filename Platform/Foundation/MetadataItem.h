#pragma once
// The metadata lookup of a file's dates. Linux keeps no usage index, so the file's own times
// stand in: last used = access time, date added = birth time, content modification =
// modification time. A time the file system does not report is absent.

#include <memory>
#include <string>
#include <vector>

#include "Foundation/URL.h"
#include "Foundation/Values.h"

namespace foundation {

inline constexpr const char* NSMetadataItemLastUsedDateKey = "kMDItemLastUsedDate";
inline constexpr const char* NSMetadataItemDateAddedKey = "kMDItemDateAdded";
inline constexpr const char* NSMetadataItemContentModificationDateKey = "kMDItemContentModificationDate";

class MetadataItem : public Object {
    QEL_OBJECT_CLASS("NSMetadataItem")
public:
    // None for a URL that is not a file URL or names nothing.
    static std::shared_ptr<MetadataItem> initWithURL(const URL& url);

    // A date, or none for an attribute that is unknown or absent.
    ObjectPtr valueForAttribute(const std::string& attribute) const;
    // The attributes that have values; absent ones are left out.
    std::shared_ptr<Dictionary> valuesForAttributes(const std::vector<std::string>& attributes) const;

    MetadataItem() = default;

private:
    std::shared_ptr<Date> lastUsed_, added_, modified_;
};

}  // namespace foundation
