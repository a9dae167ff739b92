/*
 * Reads three metadata dates for a URL and reduces them to one in lastAccessDateFromMetadata,
 * which also serves metadata already fetched.
 */
#include "NSURL+Additions.h"

#include "Foundation/MetadataItem.h"

using namespace foundation;

namespace NSURLAdditions {

std::shared_ptr<Date> lastAccessDate(const URL& url) {
    auto item = MetadataItem::initWithURL(url);
    // No metadata item for the URL gives null.
    if (!item) return nullptr;
    auto values = item->valuesForAttributes(
        {NSMetadataItemLastUsedDateKey, NSMetadataItemDateAddedKey, NSMetadataItemContentModificationDateKey});
    return lastAccessDateFromMetadata(*values);
}

std::shared_ptr<Date> lastAccessDateFromMetadata(const Dictionary& metadata) {
    if (auto lastUsed = as<Date>(metadata.objectForKey(NSMetadataItemLastUsedDateKey))) return lastUsed;
    auto added = as<Date>(metadata.objectForKey(NSMetadataItemDateAddedKey));
    auto modified = as<Date>(metadata.objectForKey(NSMetadataItemContentModificationDateKey));
    if (added && modified)
        return added->timeIntervalSinceReferenceDate() > modified->timeIntervalSinceReferenceDate() ? added : modified;
    return added ? added : modified;
}

}  // namespace NSURLAdditions
