/*
 * Runs one set of operations over a list, dictionary or ordered set, each passed as a plain object
 * pointer and told apart by dynamic casts. Reads go through entries, which copies the collection
 * into (item, key) pairs: a list or ordered set gives each item its index as a Number, and a
 * dictionary gives its key as a string object. Because reads work on that copy, callers may change
 * the collection while walking it. Writes act on the mutable kinds. Any other kind, or a null
 * pointer, reads as empty and ignores writes.
 */
#include "IQelModelItemMutableCollection.h"

#include <vector>

#include "Foundation/OrderedSet.h"
#include "Foundation/Values.h"
#include "ModelItem.h"

using namespace foundation;

namespace IQelModelItemMutableCollection {

namespace {

// Pairs are (item, key), item first; for a dictionary the pairs follow the order of d->entries().
std::vector<std::pair<ObjectPtr, ObjectPtr>> entries(const ObjectPtr& collection) {
    std::vector<std::pair<ObjectPtr, ObjectPtr>> out;
    if (auto d = std::dynamic_pointer_cast<Dictionary>(collection)) {
        for (const auto& [key, value] : d->entries()) out.emplace_back(value, str(key));
    } else if (auto a = std::dynamic_pointer_cast<Array>(collection)) {
        for (std::size_t i = 0; i < a->count(); ++i)
            out.emplace_back(a->items()[i], Number::make(static_cast<std::uint64_t>(i)));
    } else if (auto o = std::dynamic_pointer_cast<OrderedSet>(collection)) {
        for (std::size_t i = 0; i < o->count(); ++i)
            out.emplace_back(o->items()[i], Number::make(static_cast<std::uint64_t>(i)));
    }
    return out;
}

// Picks the identifier, then the name, then the description. For example, a ModelItem with no
// identifier named "Docs" is stored under "Docs".
std::string dictionaryKey(const ObjectPtr& item) {
    if (auto model = std::dynamic_pointer_cast<ModelItem>(item)) {
        if (auto identifier = model->identifier()) return *identifier;
        if (auto name = model->name()) return *name;
    }
    return item ? item->description() : std::string();
}

}  // namespace

bool isCollection(const ObjectPtr& collection) {
    return std::dynamic_pointer_cast<Array>(collection) || std::dynamic_pointer_cast<Dictionary>(collection) ||
           std::dynamic_pointer_cast<OrderedSet>(collection);
}

bool isMutable(const ObjectPtr& collection) {
    return isKind<MutableArray>(collection) || isKind<MutableDictionary>(collection) ||
           isKind<MutableOrderedSet>(collection);
}

// The dictionary cast is tried first; an unknown kind or null gives none.
ObjectPtr mutableCopy(const ObjectPtr& collection) {
    if (auto d = std::dynamic_pointer_cast<Dictionary>(collection)) return MutableDictionary::make(d->entries());
    if (auto a = std::dynamic_pointer_cast<Array>(collection)) return MutableArray::make(a->items());
    if (auto o = std::dynamic_pointer_cast<OrderedSet>(collection)) return MutableOrderedSet::make(o->items());
    return nullptr;
}

// A null item or a non-mutable collection leaves the result at added false with nothing replaced.
AddResult qel_add(const ObjectPtr& collection, const ObjectPtr& item) {
    AddResult result;
    if (!item) return result;
    if (auto d = std::dynamic_pointer_cast<MutableDictionary>(collection)) {
        std::string key = dictionaryKey(item);
        result.replaced = d->objectForKey(key);
        // Identity, not equality: re-adding the very same object is a no-op, so the caller does
        // not count its size twice, while an equal but distinct object replaces it.
        if (result.replaced.get() == item.get()) return AddResult{};
        d->setObject(item, key);
        result.added = true;
    } else if (auto a = std::dynamic_pointer_cast<MutableArray>(collection)) {
        // A list appends even when it already holds an equal item.
        a->add(item);
        result.added = true;
    } else if (auto o = std::dynamic_pointer_cast<MutableOrderedSet>(collection)) {
        result.added = o->addObject(item);
    }
    return result;
}

// A dictionary is searched by value equality, not by key, and only the first match is removed.
ObjectPtr qel_remove(const ObjectPtr& collection, const ObjectPtr& item) {
    if (!item) return nullptr;
    if (auto d = std::dynamic_pointer_cast<MutableDictionary>(collection)) {
        auto& map = d->mutableEntries();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (isEqual(it->second, item)) {
                // Copied before erasing because the erase drops the container's reference to the
                // item.
                ObjectPtr held = it->second;
                map.erase(it);
                return held;
            }
        return nullptr;
    }
    if (auto a = std::dynamic_pointer_cast<MutableArray>(collection)) {
        auto& items = a->mutableItems();
        for (auto it = items.begin(); it != items.end(); ++it)
            if (isEqual(*it, item)) {
                ObjectPtr held = *it;
                items.erase(it);
                return held;
            }
        return nullptr;
    }
    if (auto o = std::dynamic_pointer_cast<MutableOrderedSet>(collection)) {
        std::size_t index = o->indexOfObject(item);
        if (index == OrderedSet::npos) return nullptr;
        // The held object, not the argument, is removed and returned, since the two may be equal
        // yet distinct.
        ObjectPtr held = o->items()[index];
        o->removeObject(held);
        return held;
    }
    return nullptr;
}

// A linear scan over a snapshot, using equality rather than identity.
bool containsItem(const ObjectPtr& collection, const ObjectPtr& item) {
    for (const auto& [value, key] : entries(collection))
        if (isEqual(value, item)) return true;
    return false;
}

void removeAll(const ObjectPtr& collection) {
    if (auto d = std::dynamic_pointer_cast<MutableDictionary>(collection)) d->mutableEntries().clear();
    else if (auto a = std::dynamic_pointer_cast<MutableArray>(collection)) a->mutableItems().clear();
    else if (auto o = std::dynamic_pointer_cast<MutableOrderedSet>(collection)) o->removeAllObjects();
}

std::size_t count(const ObjectPtr& collection) {
    if (auto d = std::dynamic_pointer_cast<Dictionary>(collection)) return d->count();
    if (auto a = std::dynamic_pointer_cast<Array>(collection)) return a->count();
    if (auto o = std::dynamic_pointer_cast<OrderedSet>(collection)) return o->count();
    return 0;
}

// For a dictionary this is whichever entry comes first in its order.
ObjectPtr anyItem(const ObjectPtr& collection) {
    auto all = entries(collection);
    return all.empty() ? nullptr : all.front().first;
}

// A dictionary needs a key with a string value. A list or ordered set needs a whole number: Number
// 2 gives the third item, while a bool, a float or an out-of-range index gives none.
ObjectPtr itemForKey(const ObjectPtr& collection, const ObjectPtr& key) {
    if (!key) return nullptr;
    if (auto d = std::dynamic_pointer_cast<Dictionary>(collection)) {
        auto text = stringValue(key);
        return text ? d->objectForKey(*text) : nullptr;
    }
    auto number = std::dynamic_pointer_cast<Number>(key);
    if (!number || number->isBool() || number->isFloatingPoint()) return nullptr;
    // A negative value stored as signed is refused here, before uint64Value can turn it into an
    // unsigned index.
    if (number->int64Value() < 0 && std::holds_alternative<std::int64_t>(number->storage())) return nullptr;
    std::uint64_t index = number->uint64Value();
    auto all = entries(collection);
    return index < all.size() ? all[index].first : nullptr;
}

void enumerateObjectsWithBlock(const ObjectPtr& collection, const EnumerationBlock& block) {
    bool stop = false;
    // The snapshot is taken once, so changes made by the block are not seen during this walk.
    for (const auto& [item, key] : entries(collection)) {
        block(item, key, stop);
        if (stop) break;
    }
}

// Keys are ignored, so a dictionary and a list holding equal items compare equal. For [A, A, B]
// against [A, B, B], the second A finds no unused match, so the result is false.
bool compareIgnoreIndexes(const ObjectPtr& a, const ObjectPtr& b) {
    auto left = entries(a);
    auto right = entries(b);
    if (left.size() != right.size()) return false;
    std::vector<bool> used(right.size(), false);
    for (const auto& [item, key] : left) {
        bool found = false;
        for (std::size_t i = 0; i < right.size() && !found; ++i)
            if (!used[i] && isEqual(item, right[i].first)) used[i] = found = true;
        if (!found) return false;
    }
    return true;
}

}  // namespace IQelModelItemMutableCollection
