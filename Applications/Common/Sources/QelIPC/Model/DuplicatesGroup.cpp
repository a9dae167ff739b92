/*
 * Holds the duplicates category's scanning URLs, ignored path fragments and ignored URLs behind
 * one mutex. Only the scanning URLs are archived, through the shared URL-list helpers, so a
 * decoded group has no ignore lists. Copies carry all three lists.
 */
#include "DuplicatesGroup.h"

#include "Foundation/StringUtilities.h"

using namespace foundation;

QEL_REGISTER_CLASS(DuplicatesGroup, "ItemGroup");

QelURLList DuplicatesGroup::scanningURLs() const {
    std::lock_guard lock(fieldsMutex_);
    return scanningURLs_;
}

void DuplicatesGroup::setScanningURLs(QelURLList urls) {
    std::lock_guard lock(fieldsMutex_);
    scanningURLs_ = std::move(urls);
}

std::optional<std::vector<std::string>> DuplicatesGroup::ignorePathFragments() const {
    std::lock_guard lock(fieldsMutex_);
    return ignorePathFragments_;
}

void DuplicatesGroup::setIgnorePathFragments(std::optional<std::vector<std::string>> fragments) {
    std::lock_guard lock(fieldsMutex_);
    ignorePathFragments_ = std::move(fragments);
}

QelURLList DuplicatesGroup::ignoreURLs() const {
    std::lock_guard lock(fieldsMutex_);
    return ignoreURLs_;
}

void DuplicatesGroup::setIgnoreURLs(QelURLList urls) {
    std::lock_guard lock(fieldsMutex_);
    ignoreURLs_ = std::move(urls);
}

// The URLs are passed as an array, or as null when no list is set.
std::string DuplicatesGroup::description() const {
    auto urls = scanningURLs();
    ObjectPtr list = urls ? Array::make(std::vector<ObjectPtr>(urls->begin(), urls->end())) : nullptr;
    return format("%@ ScanningURLs: %@.", groupDescription(), list);
}

// Copies keep the scanning and ignore lists, which the group's copy would drop.
void DuplicatesGroup::copyFieldsTo(ModelItem& copy) const {
    ItemGroup::copyFieldsTo(copy);
    auto& group = dynamic_cast<DuplicatesGroup&>(copy);
    // As in the big-files group, each list is read and written under its own lock acquisition.
    group.setScanningURLs(scanningURLs());
    group.setIgnorePathFragments(ignorePathFragments());
    group.setIgnoreURLs(ignoreURLs());
}

void DuplicatesGroup::decodeGroupFields(Coder& coder) {
    ItemGroup::decodeGroupFields(coder);
    // A list holding anything but URLs fails the coder and leaves the scanning URLs unset.
    setScanningURLs(decodeURLList(coder, "scanningURLs"));
}

void DuplicatesGroup::encodeWithCoder(Coder& coder) const {
    encodeGroupFields(coder);
    encodeURLList(coder, scanningURLs(), "scanningURLs");
}
