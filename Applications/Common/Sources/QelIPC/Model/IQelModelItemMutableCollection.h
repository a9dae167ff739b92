#pragma once
// The child collections of the groups: the platform's mutable list, dictionary and ordered set,
// driven through one set of operations. A list and an ordered set report an item's index as
// its key; a dictionary stores an added item under its identifier (its name when it has none).

#include <cstddef>
#include <functional>

#include "Foundation/Object.h"

namespace IQelModelItemMutableCollection {

using EnumerationBlock =
    std::function<void(const foundation::ObjectPtr& item, const foundation::ObjectPtr& key, bool& stop)>;

// A mutable list, dictionary or ordered set.
bool isCollection(const foundation::ObjectPtr& collection);
bool isMutable(const foundation::ObjectPtr& collection);
// A mutable collection of the same kind with the same items; immutable kinds become mutable.
foundation::ObjectPtr mutableCopy(const foundation::ObjectPtr& collection);

struct AddResult {
    bool added = false;  // false: an ordered set held an equal item already
    foundation::ObjectPtr replaced;  // a dictionary's earlier item under the same key
};
AddResult qel_add(const foundation::ObjectPtr& collection, const foundation::ObjectPtr& item);
// The held item that was removed (equal to item, maybe another object); none when none was held.
foundation::ObjectPtr qel_remove(const foundation::ObjectPtr& collection, const foundation::ObjectPtr& item);
bool containsItem(const foundation::ObjectPtr& collection, const foundation::ObjectPtr& item);
void removeAll(const foundation::ObjectPtr& collection);
std::size_t count(const foundation::ObjectPtr& collection);
foundation::ObjectPtr anyItem(const foundation::ObjectPtr& collection);
foundation::ObjectPtr itemForKey(const foundation::ObjectPtr& collection, const foundation::ObjectPtr& key);
// Runs over a snapshot, so the block may change the collection.
void enumerateObjectsWithBlock(const foundation::ObjectPtr& collection, const EnumerationBlock& block);
// The same items regardless of order or keys, each item matched once.
bool compareIgnoreIndexes(const foundation::ObjectPtr& a, const foundation::ObjectPtr& b);

}  // namespace IQelModelItemMutableCollection
