/*
 * Builds, copies, describes and archives the memory item, which adds an installed-memory figure to
 * ModelItem's name, identifier and size; each step handles ModelItem's fields first, then its own.
 */
#include "MemoryItem.h"

#include "Foundation/StringUtilities.h"
#include "NSCoder+IntegerAdditions.h"

using namespace foundation;

QEL_REGISTER_CLASS(MemoryItem, "ModelItem");

// Takes size first and name last, the reverse of ModelItem::initWithName; neither size is told to
// observers.
std::shared_ptr<MemoryItem> MemoryItem::initWithSize(std::uint64_t size, std::uint64_t installedSize,
                                                     std::optional<std::string> identifier,
                                                     std::optional<std::string> name) {
    auto item = std::make_shared<MemoryItem>();
    item->setStoredFields(std::move(name), std::move(identifier));
    item->initSize(size);
    item->installedMemorySize_ = installedSize;
    return item;
}

std::string MemoryItem::description() const {
    // The result reads like "<MemoryItem: 0x1>Name: RAM. Identifier mem, size 10, installed memory
    // size 16."; the name part is dropped when there is no name.
    std::string text = format("<%@: %p>", std::string(className()), static_cast<const void*>(this));
    if (auto n = name()) text += format("Name: %@.", *n);
    return text + format(" Identifier %@, size %lld, installed memory size %lld.", identifier(),
                         static_cast<std::int64_t>(size()), static_cast<std::int64_t>(installedMemorySize()));
}

void MemoryItem::copyFieldsTo(ModelItem& copy) const {
    ModelItem::copyFieldsTo(copy);
    // copy must really be a MemoryItem, or this reference dynamic_cast throws std::bad_cast.
    dynamic_cast<MemoryItem&>(copy).setInstalledMemorySize(installedMemorySize());
}

ObjectPtr MemoryItem::initWithCoder(Coder& coder) {
    auto item = std::make_shared<MemoryItem>();
    item->decodeModelFields(coder);
    item->installedMemorySize_ = decodeUInt64ForKey(coder, "installedMemory");
    // A coder failure in any field yields null instead of a half-filled item.
    return coder.failed() ? nullptr : item;
}

void MemoryItem::encodeWithCoder(Coder& coder) const {
    encodeModelFields(coder);
    encodeUInt64(coder, installedMemorySize(), "installedMemory");
}
