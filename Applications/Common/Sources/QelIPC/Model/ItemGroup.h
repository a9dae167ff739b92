#pragma once
// A model item holding other items. Its size follows its children: they are observed under
// "size", and a nested group passes a grandchild's change on through its own size.

#include <functional>
#include <mutex>

#include "Foundation/KeyValueObserving.h"
#include "IQelModelItemMutableCollection.h"
#include "ModelItem.h"
#include "QelMItemGroupHistory.h"

class ItemGroup : public ModelItem, public foundation::KeyValueObserver {
    QEL_OBJECT_CLASS("ItemGroup")
public:
    using HistoryPtr = std::shared_ptr<QelMItemGroupHistory>;
    using ObjectBlock =
        std::function<void(const foundation::ObjectPtr& item, const foundation::ObjectPtr& key, bool& stop)>;
    using LeafBlock = std::function<void(const foundation::ObjectPtr& item, bool& stop)>;

    // items is copied (a mutable copy; its children are shared and observed); size is taken as
    // given, not summed from the children.
    static std::shared_ptr<ItemGroup> initWithName(std::optional<std::string> name, std::uint64_t size,
                                                   const foundation::ObjectPtr& items,
                                                   std::optional<std::string> identifier, HistoryPtr scanningHistory,
                                                   HistoryPtr cleaningHistory) {
        return makeGroup<ItemGroup>(std::move(name), size, items, std::move(identifier), std::move(scanningHistory),
                                    std::move(cleaningHistory));
    }
    // The same initializer for any group class.
    template <class T>
    static std::shared_ptr<T> makeGroup(std::optional<std::string> name, std::uint64_t size,
                                        const foundation::ObjectPtr& items, std::optional<std::string> identifier,
                                        HistoryPtr scanningHistory, HistoryPtr cleaningHistory) {
        auto group = std::make_shared<T>();
        group->setUpGroup(std::move(name), size, items, std::move(identifier), std::move(scanningHistory),
                          std::move(cleaningHistory));
        return group;
    }
    ItemGroup() = default;
    ~ItemGroup() override;
    ItemGroup(const ItemGroup&) = delete;
    ItemGroup& operator=(const ItemGroup&) = delete;

    // The name percent-encoded for a URL path.
    std::optional<std::string> identifier() const override;
    // The collection a group of this class starts with; none for a plain group.
    virtual foundation::ObjectPtr emptyItems() const { return nullptr; }

    foundation::ObjectPtr items() const;
    // Stops observing the old children and observes the new ones; the size stays as it is. A
    // value that is not a list, dictionary or ordered set counts as none. A collection holding
    // this group, or a group that holds it at any depth, is refused: false, and nothing changes.
    [[nodiscard]] bool setItems(foundation::ObjectPtr items);
    HistoryPtr scanningHistory() const;
    void setScanningHistory(HistoryPtr history);
    HistoryPtr cleaningHistory() const;
    void setCleaningHistory(HistoryPtr history);

    virtual void qel_add(const std::shared_ptr<ModelItem>& item);
    void qel_remove(const std::shared_ptr<ModelItem>& item);
    void removeAll();
    std::size_t count() const;
    foundation::ObjectPtr itemForKey(const foundation::ObjectPtr& key) const;
    void enumerateObjectsUsingBlock(const ObjectBlock& block) const;
    // Enters every child group; the stop flag ends only the walk of the group holding the leaf.
    void enumerateLeavesUsingBlock(const LeafBlock& block) const;
    void updateScanningHistory();
    void updateCleaningHistory();

    bool isEqual(const foundation::Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;

    void observeValueForKeyPath(std::string_view keyPath, const foundation::Object& object,
                                const foundation::KeyValueChange& change, const void* context) override;

    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) { return decodeGroup<ItemGroup>(coder); }

    void encodeWithCoder(foundation::Coder& coder) const override;

    // The classes a group's "items" may hold, for decoding.
    static const foundation::ClassNameSet& itemsClasses();

protected:
    void setUpGroup(std::optional<std::string> name, std::uint64_t size, const foundation::ObjectPtr& items,
                    std::optional<std::string> identifier, HistoryPtr scanningHistory, HistoryPtr cleaningHistory);
    void copyFieldsTo(ModelItem& copy) const override;
    template <class T>
    static foundation::ObjectPtr decodeGroup(foundation::Coder& coder) {
        auto group = std::make_shared<T>();
        static_cast<ItemGroup&>(*group).decodeGroupFields(coder);
        return coder.failed() ? nullptr : group;
    }
    virtual void decodeGroupFields(foundation::Coder& coder);
    void encodeGroupFields(foundation::Coder& coder) const;
    std::string groupDescription() const;
    // Any one child, none when empty.
    foundation::ObjectPtr anyItem() const;

private:
    void observe(const foundation::ObjectPtr& child);
    void updateHistory(HistoryPtr ItemGroup::*field);
    // This group is target, or holds collection (when given) as its items, or a group below it
    // is or holds either.
    bool leadsTo(const ItemGroup* target, const foundation::Object* collection) const;
    void stopObserving(const foundation::ObjectPtr& child);

    mutable std::mutex mutex_;
    foundation::ObjectPtr items_;
    HistoryPtr scanningHistory_;
    HistoryPtr cleaningHistory_;
};

// A group class whose behaviour is its parent's.
#define QEL_MODEL_GROUP_CLASS(Name, Parent)                                                                       \
    class Name : public Parent {                                                                                  \
        QEL_OBJECT_CLASS(#Name)                                                                                   \
    public:                                                                                                       \
        Name() = default;                                                                                         \
        static bool supportsSecureCoding() { return true; }                                                       \
        static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) { return decodeGroup<Name>(coder); } \
    }
