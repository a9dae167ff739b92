/*
 * Keeps a group's children in one of the shared collection kinds and keeps its size in step with
 * them. Additions and removals adjust the size by the child's size, and a change to a child's
 * "size" arrives through observeValueForKeyPath as a difference of new minus old. setItems and
 * qel_add refuse any collection or item that would place the group inside itself. mutex_ guards
 * the collection pointer and both histories, but is held only to read or swap them; observing,
 * size changes and recursion into other groups run after it is released. Decoding and encoding
 * carry the items and both histories alongside the model fields.
 */
#include "ItemGroup.h"

#include <utility>

#include "Foundation/StringUtilities.h"
#include "Foundation/SystemLog.h"
#include "Foundation/URL.h"

using namespace foundation;
namespace Collection = IQelModelItemMutableCollection;

QEL_REGISTER_CLASS(ItemGroup, "ModelItem");

namespace {

// The observation context of a group's children; its address tells the group's own
// observations from any a subclass might add.
constexpr char kItemsContext[] = "items";

// Gives none for children that are not model items; such children are stored but never observed or
// counted.
std::shared_ptr<ModelItem> modelItem(const ObjectPtr& obj) { return std::dynamic_pointer_cast<ModelItem>(obj); }

}  // namespace

ItemGroup::~ItemGroup() {
    // Children outlive this group when others hold them; none may keep a registration naming it.
    Collection::enumerateObjectsWithBlock(
        items_, [&](const ObjectPtr& child, const ObjectPtr&, bool&) { stopObserving(child); });
}

// The size is taken as given: setItems neither sums nor resets it. A group set up with size 10 and
// children of 3 and 4 stays at 10 until a child changes.
void ItemGroup::setUpGroup(std::optional<std::string> name, std::uint64_t size, const ObjectPtr& items,
                           std::optional<std::string> identifier, HistoryPtr scanningHistory,
                           HistoryPtr cleaningHistory) {
    setStoredFields(std::move(name), std::move(identifier));
    initSize(size);
    // Never refused: a group being set up is inside no collection yet.
    (void)setItems(Collection::mutableCopy(items));
    std::lock_guard lock(mutex_);
    scanningHistory_ = std::move(scanningHistory);
    cleaningHistory_ = std::move(cleaningHistory);
}

// Worked out from the name on each call, ignoring any stored identifier. A name "My Files" becomes
// "My%20Files", and no name gives none.
std::optional<std::string> ItemGroup::identifier() const {
    auto n = name();
    if (!n) return std::nullopt;
    return percentEncode(*n, URLCharacterSet::PathAllowed);
}

// Both the new and the old value are requested because the handler adjusts by their difference.
void ItemGroup::observe(const ObjectPtr& child) {
    if (auto item = modelItem(child))
        item->addObserver(this, weak_from_this(), "size", KeyValueObservingOptionNew | KeyValueObservingOptionOld,
                          kItemsContext);
}

void ItemGroup::stopObserving(const ObjectPtr& child) {
    if (auto item = modelItem(child)) item->removeObserver(this, "size", kItemsContext);
}

ObjectPtr ItemGroup::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

// Only the swap holds the lock; observation runs afterwards because a child's registration or a
// nested walk can call back into locked accessors.
bool ItemGroup::setItems(ObjectPtr items) {
    if (!Collection::isCollection(items)) items = nullptr;
    // A group inside itself, here or further down, would make every walk of it endless.
    bool leadsBack = false;
    Collection::enumerateObjectsWithBlock(items, [&](const ObjectPtr& child, const ObjectPtr&, bool& stop) {
        auto group = as<ItemGroup>(child);
        // A child group whose items are this very incoming collection also counts, since the
        // collection would then hold a group that holds that same collection.
        leadsBack = child.get() == this || (group && group->leadsTo(this, items.get()));
        stop = leadsBack;
    });
    // Refused before the swap, so items_ and the existing observations stay exactly as they were.
    if (leadsBack) return false;
    ObjectPtr old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(items_, items);
    }
    // Old children are released before new ones are observed, so a child present in both ends up
    // with a single registration.
    Collection::enumerateObjectsWithBlock(
        old, [&](const ObjectPtr& child, const ObjectPtr&, bool&) { stopObserving(child); });
    Collection::enumerateObjectsWithBlock(items,
                                          [&](const ObjectPtr& child, const ObjectPtr&, bool&) { observe(child); });
    return true;
}

ItemGroup::HistoryPtr ItemGroup::scanningHistory() const {
    std::lock_guard lock(mutex_);
    return scanningHistory_;
}

void ItemGroup::setScanningHistory(HistoryPtr history) {
    std::lock_guard lock(mutex_);
    scanningHistory_ = std::move(history);
}

ItemGroup::HistoryPtr ItemGroup::cleaningHistory() const {
    std::lock_guard lock(mutex_);
    return cleaningHistory_;
}

void ItemGroup::setCleaningHistory(HistoryPtr history) {
    std::lock_guard lock(mutex_);
    cleaningHistory_ = std::move(history);
}

void ItemGroup::qel_add(const std::shared_ptr<ModelItem>& item) {
    if (!item) return;
    // A group inside itself would follow its own size forever and never be released.
    if (item.get() == this) return;
    // Runs before mutex_ is taken because items() locks the same non-recursive mutex.
    if (auto group = as<ItemGroup>(item); group && group->leadsTo(this, items().get())) return;
    Collection::AddResult result;
    {
        std::lock_guard lock(mutex_);
        // A plain group has no collection of its own; a list keeps the item rather than losing it.
        if (!items_) items_ = emptyItems();
        if (!items_) items_ = MutableArray::make();
        result = Collection::qel_add(items_, item);
    }
    // An ordered set that holds an equal item already gains nothing, so the size stays.
    if (!result.added) return;
    // With a dictionary, an item under the same key is replaced. If child A of size 5 is replaced
    // by B of size 7, the size drops by 5 and rises by 7, a net gain of 2.
    if (auto replaced = modelItem(result.replaced)) {
        stopObserving(replaced);
        adjustSize(0, replaced->size());
    }
    adjustSize(item->size(), 0);
    observe(item);
}

// An item that is not held, or a removed child that is not a model item, leaves the size
// unchanged.
void ItemGroup::qel_remove(const std::shared_ptr<ModelItem>& item) {
    if (!item) return;
    ObjectPtr removed;
    {
        std::lock_guard lock(mutex_);
        removed = Collection::qel_remove(items_, item);
    }
    // The held child, which may be another object equal to item, is the one counted and observed.
    if (auto child = modelItem(removed)) {
        stopObserving(child);
        adjustSize(0, child->size());
    }
}

// Observations end before the clear so no child keeps a registration, and the size is set to zero
// outright rather than reduced child by child.
void ItemGroup::removeAll() {
    ObjectPtr collection = items();
    Collection::enumerateObjectsWithBlock(
        collection, [&](const ObjectPtr& child, const ObjectPtr&, bool&) { stopObserving(child); });
    Collection::removeAll(collection);
    setSize(0);
}

std::size_t ItemGroup::count() const { return Collection::count(items()); }

ObjectPtr ItemGroup::anyItem() const { return Collection::anyItem(items()); }

ObjectPtr ItemGroup::itemForKey(const ObjectPtr& key) const { return Collection::itemForKey(items(), key); }

void ItemGroup::enumerateObjectsUsingBlock(const ObjectBlock& block) const {
    if (block) Collection::enumerateObjectsWithBlock(items(), block);
}

// Groups are never passed to the block, even empty ones; every other child, including objects that
// are not model items, counts as a leaf.
void ItemGroup::enumerateLeavesUsingBlock(const LeafBlock& block) const {
    if (!block) return;
    enumerateObjectsUsingBlock([&](const ObjectPtr& child, const ObjectPtr&, bool& stop) {
        if (auto group = as<ItemGroup>(child)) group->enumerateLeavesUsingBlock(block);
        else block(child, stop);
    });
}

// Shared by both history updaters through a member pointer. It creates an empty history the first
// time, then updates it with the current size outside the lock.
void ItemGroup::updateHistory(HistoryPtr ItemGroup::*field) {
    HistoryPtr history;
    {
        std::lock_guard lock(mutex_);
        if (!(this->*field)) this->*field = QelMItemGroupHistory::initWithSize(0, 0, nullptr);
        history = this->*field;
    }
    history->updateWithNewSize(size());
}

void ItemGroup::updateScanningHistory() { updateHistory(&ItemGroup::scanningHistory_); }

void ItemGroup::updateCleaningHistory() { updateHistory(&ItemGroup::cleaningHistory_); }

// A depth-first search that ends at the first hit. Every group on the way is also checked for
// holding collection as its items.
bool ItemGroup::leadsTo(const ItemGroup* target, const Object* collection) const {
    if (this == target) return true;
    // Groups may share one collection object; holding it is as good as holding its owner.
    if (collection && items().get() == collection) return true;
    bool found = false;
    enumerateObjectsUsingBlock([&](const ObjectPtr& child, const ObjectPtr&, bool& stop) {
        auto group = as<ItemGroup>(child);
        found = child.get() == target || (group && group->leadsTo(target, collection));
        stop = found;
    });
    return found;
}

// Other contexts are ignored. A child going from 5 to 8 adds 3, and a missing or non-number value
// counts as 0. The group's own size change is then seen by its parent, which is how a change
// climbs the nesting.
void ItemGroup::observeValueForKeyPath(std::string_view, const Object&, const KeyValueChange& change,
                                       const void* context) {
    if (context != kItemsContext) return;
    auto number = [](const ObjectPtr& obj) {
        auto n = as<Number>(obj);
        return n ? n->uint64Value() : 0;
    };
    adjustSize(number(change.newValue), number(change.oldValue));
}

bool ItemGroup::isEqual(const Object& other) const {
    if (this == &other) return true;
    auto* group = dynamic_cast<const ItemGroup*>(&other);
    // The object must both cast to ItemGroup and report this class name.
    if (!group || !other.isKindOfClass(kClassName)) return false;
    auto text = [](const ItemGroup& g) {
        return format("<%@ %p> identifier: %@, size: %llu, name: %@ items: %@", std::string(g.className()),
                      static_cast<const void*>(&g), g.identifier(), g.size(), g.name(), g.items());
    };
    NSLog("self: %@", text(*this));
    NSLog("compare object: %@", text(*group));
    auto historyMatches = [](const HistoryPtr& mine, const HistoryPtr& theirs) {
        if (!mine && !theirs) return true;
        return mine && theirs && mine->isEqual(*theirs);
    };
    // The identifier stands in for the name because it is derived from it. Children are compared
    // regardless of order or key, and each history must be missing on both sides or equal.
    return identifier() == group->identifier() && size() == group->size() &&
           Collection::compareIgnoreIndexes(items(), group->items()) &&
           historyMatches(scanningHistory(), group->scanningHistory()) &&
           historyMatches(cleaningHistory(), group->cleaningHistory());
}

// XORs the name hash, the size and the identifier hash; the children and histories take no part.
std::size_t ItemGroup::hash() const {
    auto n = name();
    auto id = identifier();
    return (n ? std::hash<std::string>{}(*n) : 0) ^ static_cast<std::size_t>(size()) ^
           (id ? std::hash<std::string>{}(*id) : 0);
}

std::string ItemGroup::groupDescription() const {
    std::string text = format("<%@: %p>", std::string(className()), static_cast<const void*>(this));
    if (auto n = name()) text += format(" Name: %@.", *n);
    if (auto child = modelItem(anyItem()))
        if (auto childName = child->name()) text += format(" Random item name: %@.", *childName);
    return text + format(" Number of items %lu, size %lld, identifier %@.", count(), static_cast<std::int64_t>(size()),
                         identifier());
}

std::string ItemGroup::description() const { return groupDescription(); }

// The copy must be an ItemGroup, or the reference cast throws. The histories are copied, and the
// collection is a new mutable one holding the same child objects, which the copy then observes as
// well.
void ItemGroup::copyFieldsTo(ModelItem& copy) const {
    ModelItem::copyFieldsTo(copy);
    auto& group = dynamic_cast<ItemGroup&>(copy);
    auto scanning = scanningHistory();
    auto cleaning = cleaningHistory();
    group.setScanningHistory(scanning ? std::dynamic_pointer_cast<QelMItemGroupHistory>(scanning->copyWithZone())
                                      : nullptr);
    group.setCleaningHistory(cleaning ? std::dynamic_pointer_cast<QelMItemGroupHistory>(cleaning->copyWithZone())
                                      : nullptr);
    // Never refused: the new copy is inside no collection yet.
    (void)group.setItems(Collection::mutableCopy(items()));
}

// Passed to the decoder as the only classes allowed under "items".
const ClassNameSet& ItemGroup::itemsClasses() {
    static const ClassNameSet set{"NSArray", "NSDictionary", "NSOrderedSet", "NSString", "ModelItem"};
    return set;
}

// On a failure it returns early, so the histories stay unset, and decodeGroup turns any failure
// into none.
void ItemGroup::decodeGroupFields(Coder& coder) {
    decodeModelFields(coder);
    ObjectPtr items = coder.decodeObjectOfClasses("items", itemsClasses());
    // A missing collection is allowed and leaves the group with no items.
    if (items && !Collection::isCollection(items)) {
        coder.failWithError(Coder::corruptArchiveError("a group's items are of class '" +
                                                       std::string(items->className()) +
                                                       "', not a list, dictionary or ordered set"));
        return;
    }
    // An immutable collection could not take the group's additions.
    if (!setItems(Collection::isMutable(items) ? items : Collection::mutableCopy(items))) {
        coder.failWithError(Coder::corruptArchiveError("a group's items lead back to the group"));
        return;
    }
    auto scanning = coder.decodeObjectOfClass<QelMItemGroupHistory>("scanningHistory");
    auto cleaning = coder.decodeObjectOfClass<QelMItemGroupHistory>("cleaningHistory");
    std::lock_guard lock(mutex_);
    scanningHistory_ = std::move(scanning);
    cleaningHistory_ = std::move(cleaning);
}

// Uses the same keys as decodeGroupFields, so adding a field means changing both.
void ItemGroup::encodeGroupFields(Coder& coder) const {
    encodeModelFields(coder);
    coder.encodeObject(scanningHistory(), "scanningHistory");
    coder.encodeObject(cleaningHistory(), "cleaningHistory");
    coder.encodeObject(items(), "items");
}

void ItemGroup::encodeWithCoder(Coder& coder) const { encodeGroupFields(coder); }
