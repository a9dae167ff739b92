#pragma once
// The platform's ordered sets: distinct objects (by isEqual) in insertion order. Archived under
// their own class names with one reference per member, "NS.object.0" ... "NS.object.<n-1>".

#include <vector>

#include "Foundation/Object.h"

namespace foundation {

// An ordered set's archive keys are this prefix and the member's index.
inline constexpr const char* kOrderedSetMemberPrefix = "NS.object.";

class OrderedSet : public Object {
    QEL_OBJECT_CLASS("NSOrderedSet")
public:
    OrderedSet() = default;
    // Later duplicates of an earlier object are left out.
    explicit OrderedSet(const std::vector<ObjectPtr>& items);
    static std::shared_ptr<OrderedSet> make(const std::vector<ObjectPtr>& items = {}) {
        return std::make_shared<OrderedSet>(items);
    }
    const std::vector<ObjectPtr>& items() const { return items_; }
    std::size_t count() const { return items_.size(); }
    bool containsObject(const ObjectPtr& obj) const { return indexOfObject(obj) != npos; }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t indexOfObject(const ObjectPtr& obj) const;
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override { return items_.size(); }
    std::string description() const override;

protected:
    std::vector<ObjectPtr> items_;
};

class MutableOrderedSet : public OrderedSet {
    QEL_OBJECT_CLASS("NSMutableOrderedSet")
public:
    using OrderedSet::OrderedSet;
    static std::shared_ptr<MutableOrderedSet> make(const std::vector<ObjectPtr>& items = {}) {
        return std::make_shared<MutableOrderedSet>(items);
    }
    // False when an equal object is held already.
    bool addObject(ObjectPtr obj);
    bool removeObject(const ObjectPtr& obj);
    void removeAllObjects() { items_.clear(); }
};

}  // namespace foundation
