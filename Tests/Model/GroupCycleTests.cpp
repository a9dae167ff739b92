// A collection that leads back to the group is refused wherever in it the way back lies: an
// item after it that does not lead back must not make it acceptable.

#include <gtest/gtest.h>

#include <functional>

#include "Foundation/Values.h"
#include "ItemGroup.h"

using namespace foundation;

namespace {

std::shared_ptr<ModelItem> leaf(const std::string& name, std::uint64_t size) {
    return ModelItem::initWithName(name, size, name);
}
std::shared_ptr<ItemGroup> group(const std::string& name, std::vector<ObjectPtr> items) {
    return ItemGroup::initWithName(name, 0, MutableArray::make(std::move(items)), std::nullopt, nullptr, nullptr);
}

TEST(ItemGroupCycles, AWayBackIsRefusedEvenWhenLaterItemsLeadNowhere) {
    struct Case {
        const char* what;
        // The refused collection for `target`: holds a way back to it somewhere.
        std::function<ObjectPtr(const std::shared_ptr<ItemGroup>& target)> collection;
    } cases[] = {
        {"the group itself, then a plain item",
         [](auto& target) {
             return MutableArray::make({target, leaf("after", 1)});
         }},
        {"a group holding it, then a plain item and an unrelated group",
         [](auto& target) {
             return MutableArray::make({group("up", {target}), leaf("after", 1), group("other", {leaf("o", 1)})});
         }},
        {"a group whose first child leads back and whose later child does not",
         [](auto& target) {
             return MutableArray::make(
                 {group("up", {group("upper", {target}), leaf("inner-after", 1)}), leaf("after", 1)});
         }},
        {"a way back between plain items",
         [](auto& target) {
             return MutableArray::make({leaf("before", 1), group("up", {target}), leaf("after", 1)});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto kept = leaf("kept", 4);
        auto target = ItemGroup::initWithName("g", 4, MutableArray::make({kept}), std::nullopt, nullptr, nullptr);
        auto refused = c.collection(target);
        ASSERT_FALSE(target->setItems(refused));
        EXPECT_NE(target->items(), refused);
        EXPECT_EQ(target->count(), 1u);
        int leaves = 0;
        target->enumerateLeavesUsingBlock([&](const ObjectPtr&, bool&) { ++leaves; });
        EXPECT_EQ(leaves, 1);
        kept->setSize(6);
        EXPECT_EQ(target->size(), 6u) << "the kept child is still followed";
    }
}

TEST(ItemGroupCycles, AddingAGroupWithAWayBackBeforeOtherItemsIsRefused) {
    auto target = group("g", {leaf("kept", 2)});
    // Its first child leads back; the second does not.
    auto way = group("way", {group("up", {target}), leaf("after", 3)});
    target->qel_add(way);
    ASSERT_EQ(target->count(), 1u);
    int leaves = 0;
    target->enumerateLeavesUsingBlock([&](const ObjectPtr&, bool&) { ++leaves; });
    EXPECT_EQ(leaves, 1);
}

}  // namespace
