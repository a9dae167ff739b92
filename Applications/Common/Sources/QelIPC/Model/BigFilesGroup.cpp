/*
 * Holds the big-files category's scanning URLs and two scan filters, each behind one mutex. Only
 * the group fields and the scanning URLs are archived. initWithName builds the group through
 * makeGroup and then sets the URLs. Copies carry all three fields, while a decoded group starts
 * with a zero minimum size and no last-access date. The URL-list helpers here are also used by the
 * duplicates group.
 */
#include "BigFilesGroup.h"

using namespace foundation;

QEL_REGISTER_CLASS(BigFilesGroup, "FileTypedGroup");

// An absent list is written as a null object and an empty one as an empty array, so the two stay
// distinct across an archive.
void encodeURLList(Coder& coder, const QelURLList& urls, std::string_view key) {
    coder.encodeObject(urls ? Array::make(std::vector<ObjectPtr>(urls->begin(), urls->end())) : nullptr, key);
}

QelURLList decodeURLList(Coder& coder, std::string_view key) {
    // The class set admits arrays and URLs only; a missing key, or a value that is not an array,
    // yields no list.
    auto array = as<Array>(coder.decodeObjectOfClasses(key, ClassNameSet{"NSArray", "NSURL"}));
    if (!array) return std::nullopt;
    std::vector<URLPtr> urls;
    for (const auto& item : array->items()) {
        auto url = as<URL>(item);
        // One element that is not a URL fails the whole coder and drops the list, rather than
        // skipping that element.
        if (!url) {
            coder.failWithError(
                Coder::corruptArchiveError("'" + std::string(key) + "' holds a value that is not a URL"));
            return std::nullopt;
        }
        urls.push_back(std::move(url));
    }
    return urls;
}

std::shared_ptr<BigFilesGroup> BigFilesGroup::initWithName(std::optional<std::string> name, std::uint64_t size,
                                                           const ObjectPtr& items,
                                                           std::optional<std::string> identifier,
                                                           QelURLList scanningURLs, HistoryPtr scanningHistory,
                                                           HistoryPtr cleaningHistory) {
    auto group = makeGroup<BigFilesGroup>(std::move(name), size, items, std::move(identifier),
                                          std::move(scanningHistory), std::move(cleaningHistory));
    group->setScanningURLs(std::move(scanningURLs));
    return group;
}

QelURLList BigFilesGroup::scanningURLs() const {
    std::lock_guard lock(fieldsMutex_);
    return scanningURLs_;
}

void BigFilesGroup::setScanningURLs(QelURLList urls) {
    std::lock_guard lock(fieldsMutex_);
    scanningURLs_ = std::move(urls);
}

std::uint64_t BigFilesGroup::minFileSizeToScan() const {
    std::lock_guard lock(fieldsMutex_);
    return minFileSizeToScan_;
}

void BigFilesGroup::setMinFileSizeToScan(std::uint64_t size) {
    std::lock_guard lock(fieldsMutex_);
    minFileSizeToScan_ = size;
}

std::shared_ptr<Date> BigFilesGroup::minLastAccessDate() const {
    std::lock_guard lock(fieldsMutex_);
    return minLastAccessDate_;
}

void BigFilesGroup::setMinLastAccessDate(std::shared_ptr<Date> date) {
    std::lock_guard lock(fieldsMutex_);
    minLastAccessDate_ = std::move(date);
}

// Copies keep the filters and scanning URLs, which the group's copy would drop.
void BigFilesGroup::copyFieldsTo(ModelItem& copy) const {
    FileTypedGroup::copyFieldsTo(copy);
    auto& group = dynamic_cast<BigFilesGroup&>(copy);
    // Each field goes through its locked getter and setter, so the source and the copy are locked
    // one field at a time, never together.
    group.setScanningURLs(scanningURLs());
    group.setMinFileSizeToScan(minFileSizeToScan());
    group.setMinLastAccessDate(minLastAccessDate());
}

void BigFilesGroup::decodeGroupFields(Coder& coder) {
    FileTypedGroup::decodeGroupFields(coder);
    setScanningURLs(decodeURLList(coder, "scanningURLs"));
}

void BigFilesGroup::encodeWithCoder(Coder& coder) const {
    encodeGroupFields(coder);
    encodeURLList(coder, scanningURLs(), "scanningURLs");
}
