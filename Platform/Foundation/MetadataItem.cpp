/*
 * Reads a file's access, birth and modification times with one statx call and serves them as dates
 * by attribute key, one at a time or as a dictionary. The times are captured when the item is
 * made, and later lookups never touch the file again.
 */
#include "Foundation/MetadataItem.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace foundation {

QEL_REGISTER_CLASS(MetadataItem, "NSObject");

namespace {

// Adds the nanoseconds as a fraction of a second: tv_sec 10 and tv_nsec 500000000 give 10.5.
std::shared_ptr<Date> dateOf(const struct statx_timestamp& t) {
    return Date::fromUnix(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9);
}

}  // namespace

std::shared_ptr<MetadataItem> MetadataItem::initWithURL(const URL& url) {
    if (!url.isFileURL()) return nullptr;
    struct statx sx {};
    // Flags 0 follow a symbolic link, so the times are those of the file it points to.
    if (statx(AT_FDCWD, url.fileSystemPath().c_str(), 0, STATX_ATIME | STATX_BTIME | STATX_MTIME, &sx) != 0)
        return nullptr;
    auto item = std::make_shared<MetadataItem>();
    if (sx.stx_mask & STATX_ATIME) item->lastUsed_ = dateOf(sx.stx_atime);
    if (sx.stx_mask & STATX_BTIME) item->added_ = dateOf(sx.stx_btime);
    if (sx.stx_mask & STATX_MTIME) item->modified_ = dateOf(sx.stx_mtime);
    return item;
}

ObjectPtr MetadataItem::valueForAttribute(const std::string& attribute) const {
    if (attribute == NSMetadataItemLastUsedDateKey) return lastUsed_;
    if (attribute == NSMetadataItemDateAddedKey) return added_;
    if (attribute == NSMetadataItemContentModificationDateKey) return modified_;
    return nullptr;
}

std::shared_ptr<Dictionary> MetadataItem::valuesForAttributes(const std::vector<std::string>& attributes) const {
    Dictionary::Map entries;
    // A key named twice in the list still yields a single entry.
    for (const auto& attribute : attributes)
        if (auto value = valueForAttribute(attribute)) entries[attribute] = value;
    return Dictionary::make(std::move(entries));
}

}  // namespace foundation
