/*
 * Implements the base model item: creation, observable size changes, copying through the class
 * registry and archiving of identifier, name and size. Subclasses reuse copyFieldsTo,
 * decodeModelFields and encodeModelFields and add their own fields after them.
 */
#include "ModelItem.h"

#include "NSCoder+IntegerAdditions.h"

using namespace foundation;

QEL_REGISTER_CLASS(ModelItem, "NSObject");

std::shared_ptr<ModelItem> ModelItem::initWithName(std::optional<std::string> name, std::uint64_t size,
                                                   std::optional<std::string> identifier) {
    auto item = std::make_shared<ModelItem>();
    item->setStoredFields(std::move(name), std::move(identifier));
    item->initSize(size);
    return item;
}

void ModelItem::setSize(std::uint64_t size) {
    // exchange returns exactly the value replaced, so observers get the right old value even under
    // concurrent writers.
    std::uint64_t old = size_.exchange(size);
    didChangeValueForKey("size", Number::make(old), Number::make(size), *this);
}

void ModelItem::adjustSize(std::uint64_t plus, std::uint64_t minus) {
    std::uint64_t old = size_.load();
    // A failed exchange reloads old, so the sum is recomputed from the latest size; e.g. 100 with
    // plus 30 and minus 50 stores 80.
    while (!size_.compare_exchange_weak(old, old + plus - minus)) {
    }
    didChangeValueForKey("size", Number::make(old), Number::make(old + plus - minus), *this);
}

std::shared_ptr<ModelItem> ModelItem::makeSameClass() const {
    // Makes by the receiver's registered class name; if that yields nothing or no ModelItem, a
    // plain ModelItem is used.
    auto copy = std::dynamic_pointer_cast<ModelItem>(ClassRegistry::shared().make(className()));
    return copy ? copy : std::make_shared<ModelItem>();
}

void ModelItem::copyFieldsTo(ModelItem& copy) const {
    copy.setStoredFields(name_, identifier_);
    copy.initSize(size());
}

ObjectPtr ModelItem::copyWithZone(void*) const {
    auto copy = makeSameClass();
    copyFieldsTo(*copy);
    return copy;
}

void ModelItem::decodeModelFields(Coder& coder) {
    auto identifier = decodeModelText(coder, "identifier");
    auto name = decodeModelText(coder, "name");
    initSize(decodeUInt64ForKey(coder, "size"));
    setStoredFields(std::move(name), std::move(identifier));
}

void ModelItem::encodeModelFields(Coder& coder) const {
    // Writes the virtual identifier() and name(), so an override's derived value is what gets
    // archived and comes back as a stored field.
    coder.encodeString(identifier(), "identifier");
    coder.encodeString(name(), "name");
    encodeUInt64(coder, size(), "size");
}

ObjectPtr ModelItem::initWithCoder(Coder& coder) {
    auto item = std::make_shared<ModelItem>();
    item->decodeModelFields(coder);
    return coder.failed() ? nullptr : item;
}

void ModelItem::encodeWithCoder(Coder& coder) const { encodeModelFields(coder); }
