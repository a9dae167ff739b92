/*
 * Keeps a group's last size, running total and update date behind one mutex; updateWithNewSize
 * swaps the last size inside the total, and copying, equality, hashing and archiving all work from
 * those three values.
 */
#include "QelMItemGroupHistory.h"

#include "Foundation/StringUtilities.h"
#include "Foundation/SystemLog.h"
#include "NSCoder+IntegerAdditions.h"

using namespace foundation;

QEL_REGISTER_CLASS(QelMItemGroupHistory, "NSObject");

std::shared_ptr<QelMItemGroupHistory> QelMItemGroupHistory::initWithSize(std::uint64_t size, std::uint64_t total,
                                                                         std::shared_ptr<Date> lastDate) {
    auto history = std::make_shared<QelMItemGroupHistory>();
    // No lock here: the object is not yet shared with anyone.
    history->size_ = size;
    history->total_ = total;
    history->lastDate_ = std::move(lastDate);
    return history;
}

std::shared_ptr<Date> QelMItemGroupHistory::lastDate() const {
    std::lock_guard lock(mutex_);
    return lastDate_;
}

std::uint64_t QelMItemGroupHistory::size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

std::uint64_t QelMItemGroupHistory::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void QelMItemGroupHistory::updateWithNewSize(std::uint64_t newSize) {
    // Now is taken before locking, so the lock covers only the field updates.
    auto now = Date::now();
    std::lock_guard lock(mutex_);
    // E.g. total 100, size 40 and newSize 70 give total 130 and size 70; unsigned wrapping cancels
    // out whenever the final total fits.
    total_ = total_ - size_ + newSize;
    size_ = newSize;
    lastDate_ = std::move(now);
}

ObjectPtr QelMItemGroupHistory::copyWithZone(void*) const {
    // One lock over all three fields, so the copy is a consistent snapshot.
    std::lock_guard lock(mutex_);
    return initWithSize(size_, total_, lastDate_);
}

bool QelMItemGroupHistory::isEqual(const Object& other) const {
    if (this == &other) return true;
    auto* history = dynamic_cast<const QelMItemGroupHistory*>(&other);
    if (!history) return false;
    // Every comparison with a different history logs both descriptions.
    NSLog("self: %@", description());
    NSLog("compare obeject: %@", history->description());
    return size() == history->size() && total() == history->total() &&
           foundation::isEqual(lastDate(), history->lastDate());
}

std::size_t QelMItemGroupHistory::hash() const {
    auto date = lastDate();
    // E.g. size 5, total 3 and no date hash to 6.
    return static_cast<std::size_t>(size() ^ total()) ^ (date ? date->hash() : 0);
}

std::string QelMItemGroupHistory::description() const {
    return format("<%@ %p> size: %llu, totalSize: %llu, date: %@", std::string(className()),
                  static_cast<const void*>(this), size(), total(), lastDate());
}

ObjectPtr QelMItemGroupHistory::initWithCoder(Coder& coder) {
    std::uint64_t size = decodeUInt64ForKey(coder, "size");
    std::uint64_t total = decodeUInt64ForKey(coder, "total");
    auto lastDate = coder.decodeObjectOfClass<Date>("lastDate");
    // Any decoding failure gives null rather than a history.
    if (coder.failed()) return nullptr;
    return initWithSize(size, total, std::move(lastDate));
}

void QelMItemGroupHistory::encodeWithCoder(Coder& coder) const {
    coder.encodeObject(lastDate(), "lastDate");
    encodeUInt64(coder, size(), "size");
    encodeUInt64(coder, total(), "total");
}
