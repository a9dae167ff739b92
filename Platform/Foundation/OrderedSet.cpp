/*
 * Keeps distinct, non-null objects in insertion order and tests membership by a linear scan with
 * the free isEqual. Building or adding therefore costs time in proportion to the members already
 * held. The mutable class is registered under "NSOrderedSet", so kind tests see it as an ordered
 * set.
 */
#include "Foundation/OrderedSet.h"

namespace foundation {

QEL_REGISTER_CLASS(OrderedSet, "NSObject");
QEL_REGISTER_CLASS(MutableOrderedSet, "NSOrderedSet");

OrderedSet::OrderedSet(const std::vector<ObjectPtr>& items) {
    // Nulls are skipped as well as later duplicates, so [a, b, a] keeps a, b.
    for (const auto& item : items)
        if (item && !containsObject(item)) items_.push_back(item);
}

std::size_t OrderedSet::indexOfObject(const ObjectPtr& obj) const {
    if (!obj) return npos;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (foundation::isEqual(items_[i], obj)) return i;
    return npos;
}

bool OrderedSet::isEqual(const Object& other) const {
    if (this == &other) return true;
    // Order counts: [a, b] and [b, a] differ, while a mutable set and an immutable set with the
    // same members compare equal.
    auto* set = dynamic_cast<const OrderedSet*>(&other);
    if (!set || set->items_.size() != items_.size()) return false;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!foundation::isEqual(items_[i], set->items_[i])) return false;
    return true;
}

std::string OrderedSet::description() const {
    std::string text = "{(\n";
    for (std::size_t i = 0; i < items_.size(); ++i) {
        text += "    " + (items_[i] ? items_[i]->description() : std::string("(null)"));
        text += i + 1 < items_.size() ? ",\n" : "\n";
    }
    return text + ")}";
}

bool MutableOrderedSet::addObject(ObjectPtr obj) {
    if (!obj || containsObject(obj)) return false;
    items_.push_back(std::move(obj));
    return true;
}

bool MutableOrderedSet::removeObject(const ObjectPtr& obj) {
    std::size_t index = indexOfObject(obj);
    if (index == npos) return false;
    // Only one equal member can be held, and erasing it keeps the others in their order.
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

}  // namespace foundation
