/*
 * Exercises the item-group model: how groups keep their size in step with their children, how they
 * add and remove items, refuse cycles, walk their leaves, copy, compare and survive keyed
 * archiving. Each group observes its children's size, and a child's change moves the group's size
 * by the same amount. So a grandchild's change reaches the top through every level. Several tests
 * count observations to show that a group stops observing what it removes or drops. The archive
 * tests decode with the shared model class list. Where python3 is present, an independent reader
 * also checks the layout.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../Support/ArchiveTestSupport.h"
#include "ApplicationItem.h"
#include "ApplicationsGroup.h"
#include "BigFileItem.h"
#include "BigFilesGroup.h"
#include "DuplicateItem.h"
#include "DuplicatesGroup.h"
#include "FileTypedGroup.h"
#include "Foundation/OrderedSet.h"
#include "Foundation/PropertyList.h"
#include "LanguageItem.h"
#include "LanguagesGroup.h"
#include "MemoryGroup.h"
#include "ModelTestSupport.h"

using namespace foundation;
using modeltest::roundTrip;

namespace {

// false marks a plain file, not a directory.
URLPtr fileURL(const std::string& path) { return URL::fileURLWithPath(path, false); }
std::shared_ptr<ModelItem> item(const std::string& name, std::uint64_t size) {
    return ModelItem::initWithName(name, size, name);
}
// A size of 1 is the default for tests where the size does not matter.
std::shared_ptr<FileItem> file(const std::string& path, std::uint64_t size = 1) {
    return FileItem::initWithURL(fileURL(path), size, nullptr, std::nullopt);
}
// MutableArray, the collection kind most group classes use.
ObjectPtr list(std::vector<ObjectPtr> items) { return MutableArray::make(std::move(items)); }

TEST(ItemGroup, ChildSizeChangesReachTheGroupAndItsParent) {
    auto a = item("a", 10);
    auto b = item("b", 20);
    // The size passed to init is kept as given, not summed from the children; here 30 happens to
    // equal 10 + 20.
    auto inner = ItemGroup::initWithName("inner", 30, list({a, b}), std::nullopt, nullptr, nullptr);
    auto outer = ItemGroup::makeGroup<UserCacheGroup>("outer", 0, nullptr, std::nullopt, nullptr, nullptr);
    // Adding inner adds its size, 0 + 30 = 30, and outer now observes inner.
    outer->qel_add(inner);
    ASSERT_EQ(outer->size(), 30u);
    // The change of +5 moves inner from 30 to 35. Inner's own size change then moves outer by the
    // same amount.
    a->setSize(15);
    EXPECT_EQ(inner->size(), 35u);
    EXPECT_EQ(outer->size(), 35u);
    // Unsigned arithmetic wraps instead of stopping at zero.
    auto lone = item("lone", 5);
    auto small = ItemGroup::initWithName("small", 1, list({lone}), std::nullopt, nullptr, nullptr);
    lone->setSize(0);
    // small starts at 1. lone goes from 5 to 0, a change of -5, so 1 - 5 wraps to 2^64 - 4, which
    // is UINT64_MAX - 3.
    EXPECT_EQ(small->size(), UINT64_MAX - 3);
}

TEST(ItemGroup, AddRemoveAndRemoveAll) {
    auto group = ItemGroup::makeGroup<DuplicatesGroup>("dups", 0, nullptr, std::nullopt, nullptr, nullptr);
    // A group built without a collection holds none until the first add creates one of its class's
    // empty kind.
    EXPECT_EQ(group->items(), nullptr);
    auto seven = item("seven", 7);
    group->qel_add(seven);
    ASSERT_TRUE(isKind<MutableArray>(group->items()));
    EXPECT_EQ(group->size(), 7u);
    // Null items and items the group does not hold are ignored: size stays 7 and count stays 1.
    group->qel_add(nullptr);
    group->qel_remove(item("stranger", 3));
    group->qel_remove(nullptr);
    EXPECT_EQ(group->size(), 7u);
    EXPECT_EQ(group->count(), 1u);
    // Removing a held item subtracts its size, 7 - 7 = 0.
    group->qel_remove(seven);
    EXPECT_EQ(group->size(), 0u);
    EXPECT_EQ(group->count(), 0u);
    seven->setSize(100);  // no longer observed
    EXPECT_EQ(group->size(), 0u);

    auto child = item("c", 4);
    auto mismatched = ItemGroup::initWithName("m", 1000, list({child, item("d", 5)}), std::nullopt, nullptr, nullptr);
    // removeAll sets size to zero outright rather than subtracting the children. Otherwise the
    // stated 1000 would become 1000 - 9 = 991. It also ends the observation of every child.
    mismatched->removeAll();
    EXPECT_EQ(mismatched->size(), 0u);
    EXPECT_EQ(mismatched->count(), 0u);
    child->setSize(50);
    EXPECT_EQ(mismatched->size(), 0u);
    EXPECT_EQ(child->observationCount("size"), 0u);
}

TEST(ItemGroup, RefusesToHoldItself) {
    auto inner = ItemGroup::initWithName("inner", 0, list({item("a", 2)}), std::nullopt, nullptr, nullptr);
    auto outer = ItemGroup::initWithName("outer", 0, nullptr, std::nullopt, nullptr, nullptr);
    outer->qel_add(inner);
    // A group can't be added to itself, nor to a group it already holds: inner adding outer would
    // close inner → outer → inner.
    outer->qel_add(outer);
    inner->qel_add(outer);
    EXPECT_EQ(inner->count(), 1u);
    EXPECT_EQ(outer->count(), 1u);
    // A size set directly on inner is seen by outer like any child change.
    inner->setSize(9);
    EXPECT_EQ(outer->size(), 9u);
}

// A collection that would put a group inside itself, directly or through groups below it, is
// refused and the group keeps what it held; enumeration would otherwise never end.
TEST(ItemGroup, SetItemsRefusesACollectionThatLeadsBackToTheGroup) {
    struct Case {
        const char* what;
        int cycleLength;  // 1: the group itself; 2: a child group holding it; 3: a grandchild
    };
    for (const auto& c :
         {Case{"the group itself", 1}, Case{"a child group holding it", 2}, Case{"a grandchild group holding it", 3}}) {
        SCOPED_TRACE(c.what);
        auto leaf = item("leaf", 4);
        auto group = ItemGroup::initWithName("g", 4, list({leaf}), std::nullopt, nullptr, nullptr);
        // way starts as the group itself, and each loop pass wraps it in a new group. For
        // cycleLength 3 the refused list holds up2 → up1 → g.
        ObjectPtr way = group;  // what the refused collection holds
        std::vector<std::shared_ptr<ItemGroup>> chain;
        for (int i = 1; i < c.cycleLength; ++i) {
            chain.push_back(
                ItemGroup::initWithName("up" + std::to_string(i), 0, list({way}), std::nullopt, nullptr, nullptr));
            way = chain.back();
        }
        // A plain item comes first, so the check must look past entries that lead nowhere.
        auto refused = list({item("other", 1), way});
        // setItems reports refusal by returning false. It leaves the old collection, its
        // observation and the size in place.
        EXPECT_FALSE(group->setItems(refused));
        EXPECT_NE(group->items(), refused);
        EXPECT_EQ(group->count(), 1u);
        // Array collections are keyed by index, as a Number.
        EXPECT_EQ(group->itemForKey(Number::make(std::uint64_t{0})), leaf);
        int leaves = 0;
        group->enumerateLeavesUsingBlock([&](const ObjectPtr&, bool&) { ++leaves; });
        EXPECT_EQ(leaves, 1);
        // The kept children are still followed.
        leaf->setSize(5);
        // leaf is still observed: 4 → 5 gives the group 4 + 1 = 5.
        EXPECT_EQ(group->size(), 5u);
    }
    // Two groups that share one collection object: adding either to the other puts it inside itself.
    auto shared = list({item("x", 1)});
    auto first = ItemGroup::initWithName("first", 1, nullptr, std::nullopt, nullptr, nullptr);
    auto second = ItemGroup::initWithName("second", 1, nullptr, std::nullopt, nullptr, nullptr);
    ASSERT_TRUE(first->setItems(shared));
    ASSERT_TRUE(second->setItems(shared));
    // Refused: second holds the very list first holds, so second would sit inside its own
    // collection.
    first->qel_add(second);
    EXPECT_EQ(first->count(), 1u);
    int leaves = 0;
    // second still walks only x.
    second->enumerateLeavesUsingBlock([&](const ObjectPtr&, bool&) { ++leaves; });
    EXPECT_EQ(leaves, 1);

    // A collection with other groups in it is taken.
    auto group = ItemGroup::initWithName("g", 0, nullptr, std::nullopt, nullptr, nullptr);
    auto sub = ItemGroup::initWithName("sub", 0, list({item("s", 1)}), std::nullopt, nullptr, nullptr);
    // Groups inside a collection are accepted as long as none leads back to g.
    EXPECT_TRUE(group->setItems(list({sub})));
    EXPECT_EQ(group->count(), 1u);
}

TEST(ItemGroup, RemovingAnEqualFileItemStopsObservingTheHeldOne) {
    auto held = file("/tmp/x", 10);
    auto group = ItemGroup::makeGroup<TrashBinGroup>("trash", 0, nullptr, std::nullopt, nullptr, nullptr);
    group->qel_add(held);
    // Removal matches by equality: same path, other size. The held item's size is subtracted (10 -
    // 10 = 0, not 10 - 3) and its observation ends.
    group->qel_remove(file("/tmp/x", 3));
    EXPECT_EQ(group->size(), 0u);
    EXPECT_EQ(held->observationCount("size"), 0u);
}

TEST(ItemGroup, EmptyItemsByClass) {
    struct Case {
        std::shared_ptr<ItemGroup> group;
        const char* kind;  // empty: none
    };
    // emptyItems names the collection class a group creates when it has none. The shown group
    // classes use arrays, SystemLanguagesGroup a dictionary, DuplicateItem an ordered set, and the
    // base class none.
    const Case cases[] = {
        {std::make_shared<ItemGroup>(), ""},
        {std::make_shared<FileRepresentableGroup>(), "NSMutableArray"},
        {std::make_shared<MailAttachmentsGroup>(), "NSMutableArray"},
        {std::make_shared<ApplicationItem>(), "NSMutableArray"},
        {std::make_shared<ApplicationsGroup>(), "NSMutableArray"},
        {std::make_shared<MemoryGroup>(), "NSMutableArray"},
        {std::make_shared<DuplicatesGroup>(), "NSMutableArray"},
        {std::make_shared<SystemLanguagesGroup>(), "NSMutableDictionary"},
        {std::make_shared<DuplicateItem>(), "NSMutableOrderedSet"},
    };
    for (const auto& c : cases) {
        auto empty = c.group->emptyItems();
        // An empty kind string stands for "no collection".
        if (!*c.kind) {
            EXPECT_EQ(empty, nullptr);
        } else {
            EXPECT_TRUE(empty && empty->isMemberOfClass(c.kind)) << c.group->className();
        }
    }
}

TEST(ItemGroup, LeafEnumerationAndItsStopFlag) {
    auto s1 = file("/tmp/s1");
    auto s2 = file("/tmp/s2");
    auto f1 = file("/tmp/f1");
    auto sub = ItemGroup::initWithName("sub", 2, list({s1, s2}), std::nullopt, nullptr, nullptr);
    // top holds sub (s1, s2) and then f1, and leaves come depth first in collection order.
    auto top = ItemGroup::initWithName("top", 3, list({sub, f1}), std::nullopt, nullptr, nullptr);
    struct Case {
        const char* stopAt;
        std::vector<std::string> expected;
    };
    // stop set at s1 ends only sub's walk, and f1 in top is still visited. Stopping at the last
    // leaf changes nothing.
    for (const auto& c : {Case{"", {"s1", "s2", "f1"}}, Case{"s1", {"s1", "f1"}}, Case{"f1", {"s1", "s2", "f1"}}}) {
        std::vector<std::string> seen;
        top->enumerateLeavesUsingBlock([&](const ObjectPtr& leaf, bool& stop) {
            seen.push_back(*as<FileItem>(leaf)->name());
            if (seen.back() == c.stopAt) stop = true;
        });
        EXPECT_EQ(seen, c.expected) << c.stopAt;
    }
    int calls = 0;
    // Only direct children are visited, with their keys. stop ends the walk after the first child,
    // whose key is 0.
    top->enumerateObjectsUsingBlock([&](const ObjectPtr&, const ObjectPtr& key, bool& stop) {
        EXPECT_TRUE(isEqual(key, Number::make(std::uint64_t{0})));
        ++calls;
        stop = true;
    });
    EXPECT_EQ(calls, 1);
    // sub sits at index 0 and f1 at index 1.
    EXPECT_EQ(top->itemForKey(Number::make(std::uint64_t{1})), f1);

    auto languages = ItemGroup::makeGroup<LanguagesGroup>("langs", 0, nullptr, std::nullopt, nullptr, nullptr);
    // A LanguageItem's identifier is its name, and LanguagesGroup looks children up by that
    // identifier, not by index.
    auto german = ItemGroup::makeGroup<LanguageItem>("de", 9, nullptr, std::nullopt, nullptr, nullptr);
    languages->qel_add(german);
    EXPECT_EQ(german->identifier(), "de");
    EXPECT_EQ(languages->itemForKey(str("de")), german);
}

TEST(QelMItemGroupHistory, Arithmetic) {
    struct Case {
        std::uint64_t size, total, newSize, expectedTotal;
    };
    // updateWithNewSize sets size and moves total by newSize - size: 140 + 60 = 200, 0 + 7 = 7,
    // and 5 - 10 wraps to UINT64_MAX - 4.
    for (const auto& c : {Case{40, 140, 100, 200}, Case{0, 0, 7, 7}, Case{10, 5, 0, UINT64_MAX - 4}}) {
        auto history = QelMItemGroupHistory::initWithSize(c.size, c.total, nullptr);
        history->updateWithNewSize(c.newSize);
        EXPECT_EQ(history->size(), c.newSize);
        EXPECT_EQ(history->total(), c.expectedTotal);
        EXPECT_NE(history->lastDate(), nullptr);
    }
    auto group = ItemGroup::initWithName("g", 25, nullptr, std::nullopt, nullptr, nullptr);
    // Two updates with the size unchanged at 25 end with total 25; only the scanning history is
    // created.
    group->updateScanningHistory();
    group->updateScanningHistory();
    ASSERT_NE(group->scanningHistory(), nullptr);
    EXPECT_EQ(group->scanningHistory()->total(), 25u);
    EXPECT_EQ(group->cleaningHistory(), nullptr);

    auto date = std::make_shared<Date>(5.0);
    auto h = QelMItemGroupHistory::initWithSize(1, 2, date);
    // The copy is equal and hashes the same. Equality breaks when the total differs or the date is
    // missing.
    auto copy = std::dynamic_pointer_cast<QelMItemGroupHistory>(h->copyWithZone());
    EXPECT_TRUE(h->isEqual(*copy));
    EXPECT_EQ(h->hash(), copy->hash());
    EXPECT_FALSE(h->isEqual(*QelMItemGroupHistory::initWithSize(1, 3, date)));
    EXPECT_FALSE(h->isEqual(*QelMItemGroupHistory::initWithSize(1, 2, nullptr)));
}

TEST(DuplicateItem, ValidityNameDigestAndIdentifier) {
    modeltest::ScratchDir dir;
    auto one = file(dir.file("one.txt", "abc"), 3);
    auto two = file(dir.file("two.txt", "abc"), 3);
    // With no name, members or hash given, there is no digest and no identifier yet.
    auto cluster = DuplicateItem::initWithName(std::nullopt, 0, nullptr, std::nullopt, nullptr, nullptr, nullptr);
    EXPECT_EQ(cluster->fileDataHash(), nullptr);
    EXPECT_EQ(cluster->identifier(), std::nullopt);
    // Validity is recomputed on add: one member makes it invalid despite setIsValid(true), and two
    // make it valid.
    cluster->setIsValid(true);
    cluster->qel_add(one);
    EXPECT_FALSE(cluster->isValid());
    cluster->qel_add(two);
    cluster->qel_add(two);  // an ordered set holds it once, and counts it once
    EXPECT_TRUE(cluster->isValid());
    // 3 + 3 = 6. The repeated add of two grows neither the set nor the size.
    EXPECT_EQ(cluster->size(), 6u);
    EXPECT_TRUE(isKind<MutableOrderedSet>(cluster->items()));
    // The name is the first member's file name without its extension.
    EXPECT_EQ(cluster->name(), "one");
    // The identifier shows a hash as hex groups in angle brackets; asking for it stores that hash,
    // 32 bytes long.
    EXPECT_EQ(cluster->identifier(), "<ba7816bf-8f01cfea-414140de-5dae2223-b00361a3-96177a9c-b410ff61-f20015ad>");
    // Stored on first use: later members do not change it.
    EXPECT_EQ(cluster->storedHash()->length(), 32u);
    // A hash set explicitly replaces the stored one, and fileDataHash then returns it.
    cluster->setStoredHash(Data::make({0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(cluster->fileDataHash()->length(), 4u);
}

TEST(ApplicationItem, BundleIdentifierIconAndName) {
    modeltest::ScratchDir dir;
    // A minimal bundle: an Info.plist naming the bundle ID and the icon file, with that icon under
    // Resources.
    std::filesystem::create_directories(dir.path("Tool.app/Contents/Resources"));
    auto info = PropertyList::write(
        Dictionary::make({{"CFBundleIdentifier", str("com.example.tool")}, {"CFBundleIconFile", str("AppIcon.icns")}}),
        PropertyList::Format::XML);
    ASSERT_TRUE(info.ok());
    dir.file("Tool.app/Contents/Info.plist", std::string(info->begin(), info->end()));
    dir.file("Tool.app/Contents/Resources/AppIcon.icns", "icon");
    auto bundleURL = URL::fileURLWithPath(dir.path("Tool.app"), true);

    // Both read the Info.plist of the bundle at the URL; for a bundle that does not exist, iconURL
    // gives null.
    EXPECT_EQ(ApplicationItem::bundleID(*bundleURL), "com.example.tool");
    auto icon = ApplicationItem::iconURL(*bundleURL);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->lastPathComponent(), "AppIcon.icns");
    EXPECT_EQ(ApplicationItem::iconURL(*URL::fileURLWithPath(dir.path("Missing.app"), true)), nullptr);

    auto leftover = file("/tmp/leftover.plist", 4);
    auto app = ApplicationItem::initWithURL(bundleURL, 4, list({leftover}), std::nullopt, nullptr, nullptr, nullptr);
    // The name defaults to the bundle folder's name without .app, and setApplicationName overrides
    // it.
    EXPECT_EQ(app->name(), "Tool");
    EXPECT_EQ(app->bundleID(), "com.example.tool");
    EXPECT_TRUE(isEqual(app->iconURL(), icon));
    EXPECT_NE(app->lastOpen(), nullptr);
    app->setApplicationName("Renamed");
    EXPECT_EQ(app->name(), "Renamed");
    // The identifier is the percent-encoded bundle path.
    EXPECT_EQ(app->identifier(), percentEncode(dir.path("Tool.app"), URLCharacterSet::PathAllowed));
}

TEST(ItemGroup, CopiesKeepClassShareChildrenAndObserveThem) {
    auto child = item("c", 10);
    auto history = QelMItemGroupHistory::initWithSize(1, 2, nullptr);
    auto big = BigFilesGroup::initWithName("Big", 10, list({child}), std::nullopt,
                                           std::vector<URLPtr>{fileURL("/Users")}, history, nullptr);
    // The copy must keep the class and its settings: scanning URLs and minimum file size.
    big->setMinFileSizeToScan(1000);
    auto copy = as<BigFilesGroup>(big->copyWithZone());
    ASSERT_NE(copy, nullptr);
    // The copy gets its own collection holding the same child objects, and its own history object
    // equal in value.
    EXPECT_NE(copy->items(), big->items());
    EXPECT_EQ(copy->itemForKey(Number::make(std::uint64_t{0})), child);
    EXPECT_NE(copy->scanningHistory(), history);
    EXPECT_TRUE(copy->scanningHistory()->isEqual(*history));
    EXPECT_EQ(copy->scanningURLs()->size(), 1u);
    EXPECT_EQ(copy->minFileSizeToScan(), 1000u);
    EXPECT_TRUE(copy->isEqual(*big));
    EXPECT_EQ(copy->hash(), big->hash());
    // The original and the copy both observe child, so one change from 10 to 11 reaches both.
    child->setSize(11);
    EXPECT_EQ(big->size(), 11u);
    EXPECT_EQ(copy->size(), 11u);

    auto cluster =
        DuplicateItem::initWithName("d", 0, nullptr, std::nullopt, nullptr, nullptr, Data::make({1, 2, 3, 4}));
    auto clusterCopy = as<DuplicateItem>(cluster->copyWithZone());
    ASSERT_NE(clusterCopy, nullptr);
    // A DuplicateItem copy carries the stored hash.
    EXPECT_TRUE(clusterCopy->storedHash()->isEqual(*cluster->storedHash()));
}

TEST(ItemGroup, Equality) {
    auto a = item("a", 1);
    auto b = item("b", 2);
    auto h = [] { return QelMItemGroupHistory::initWithSize(1, 1, nullptr); };
    auto base = ItemGroup::initWithName("g", 3, list({a, b}), std::nullopt, h(), nullptr);
    struct Case {
        const char* what;
        std::shared_ptr<ItemGroup> other;
        bool equal;
    };
    // Equality ignores item order but needs the same size, name and members, and matching scanning
    // and cleaning histories.
    const Case cases[] = {
        {"other order", ItemGroup::initWithName("g", 3, list({b, a}), std::nullopt, h(), nullptr), true},
        {"other size", ItemGroup::initWithName("g", 4, list({a, b}), std::nullopt, h(), nullptr), false},
        {"other name", ItemGroup::initWithName("h", 3, list({a, b}), std::nullopt, h(), nullptr), false},
        {"fewer items", ItemGroup::initWithName("g", 3, list({a}), std::nullopt, h(), nullptr), false},
        {"no history", ItemGroup::initWithName("g", 3, list({a, b}), std::nullopt, nullptr, nullptr), false},
        {"extra history", ItemGroup::initWithName("g", 3, list({a, b}), std::nullopt, h(), h()), false},
    };
    for (const auto& c : cases) EXPECT_EQ(base->isEqual(*c.other), c.equal) << c.what;
    // A plain item does not compare equal to a group.
    EXPECT_FALSE(base->isEqual(*a));
}

TEST(ItemGroup, NoUseAfterReleaseInAnyOrder) {
    // Each order releases group, copy, nested parent and children differently; AddressSanitizer
    // catches a registration that outlives its observer.
    for (int order = 0; order < 4; ++order) {
        auto child = item("c", 1);
        auto group = ItemGroup::initWithName("g", 1, list({child}), std::nullopt, nullptr, nullptr);
        auto parent = ItemGroup::initWithName("p", 1, list({group}), std::nullopt, nullptr, nullptr);
        auto copy = std::dynamic_pointer_cast<ItemGroup>(group->copyWithZone());
        // child is observed by group and by copy; parent observes group, not child.
        EXPECT_EQ(child->observationCount("size"), 2u);
        switch (order) {
            // Cases 0 to 2 end with group destroyed. Case 3 keeps group alive and only detaches
            // and drops parent.
            case 0:
                group.reset();
                parent.reset();
                break;
            case 1:
                parent.reset();
                group.reset();
                break;
            case 2:
                copy.reset();
                parent->removeAll();
                group.reset();
                break;
            case 3:
                // setItems(nullptr) is accepted and detaches parent's children.
                EXPECT_TRUE(parent->setItems(nullptr));
                parent.reset();
                break;
        }
        child->setSize(5);
        if (copy) {
            EXPECT_EQ(copy->size(), 5u);
        }
        copy.reset();
        // Once copy is dropped, only a surviving group may still observe child: one registration
        // in case 3, none otherwise.
        EXPECT_EQ(child->observationCount("size"), group ? 1u : 0u) << order;
        if (group) {
            EXPECT_EQ(group->size(), 5u);
        }
    }
}

TEST(ModelGroups, ArchiveRoundTripsEveryGroupClass) {
    const char* classes[] = {"ItemGroup",
                             "FileRepresentableGroup",
                             "FileTypedGroup",
                             "BigFilesGroup",
                             "MailAttachmentsGroup",
                             "LanguageItem",
                             "ApplicationItem",
                             "UserCacheGroup",
                             "SystemCacheGroup",
                             "UserLogsGroup",
                             "SystemLogsGroup",
                             "TemporaryFilesGroup",
                             "TrashBinGroup",
                             "ShredderGroup",
                             "DownloadsPrivacyGroup",
                             "HistoryPrivacyGroup",
                             "CookiesPrivacyGroup",
                             "AutofillPrivacyGroup",
                             "PasswordsPrivacyGroup",
                             "TabsPrivacyGroup",
                             "SafariExtensionsGroup",
                             "ChromeExtensionsGroup",
                             "FirefoxExtensionsGroup",
                             "OperaExtensionsGroup",
                             "LanguagesGroup",
                             "SystemLanguagesGroup",
                             "ApplicationsLanguagesGroup",
                             "ApplicationsGroup",
                             "MemoryGroup",
                             "DuplicatesGroup",
                             "DuplicateItem"};
    for (const char* name : classes) {
        // Each class is made by name from the registry, and its class chain must end at NSObject.
        auto group = std::dynamic_pointer_cast<ItemGroup>(ClassRegistry::shared().make(name));
        ASSERT_NE(group, nullptr) << name;
        EXPECT_EQ(ClassRegistry::shared().chain(name).back(), "NSObject");
        group->qel_add(file("/tmp/" + std::string(name), 3));
        // A cleaning history is added so that its encoding is checked too.
        group->updateCleaningHistory();
        // Class name, size 3, one item and the history must all survive the archive.
        auto back = std::dynamic_pointer_cast<ItemGroup>(roundTrip(group));
        ASSERT_NE(back, nullptr) << name;
        EXPECT_EQ(back->className(), name);
        EXPECT_EQ(back->size(), 3u) << name;
        EXPECT_EQ(back->count(), 1u) << name;
        EXPECT_TRUE(back->cleaningHistory()->isEqual(*group->cleaningHistory())) << name;
        // Decoded children are observed.
        as<FileItem>(IQelModelItemMutableCollection::anyItem(back->items()))->setSize(4);
        EXPECT_EQ(back->size(), 4u) << name;
    }
    // BigFilesGroup's scanning URLs and DuplicateItem's stored hash also survive the archive.
    auto big = as<BigFilesGroup>(roundTrip(BigFilesGroup::initWithName(
        "b", 0, nullptr, std::nullopt, std::vector<URLPtr>{fileURL("/Users")}, nullptr, nullptr)));
    ASSERT_NE(big, nullptr);
    ASSERT_TRUE(big->scanningURLs());
    EXPECT_EQ((*big->scanningURLs())[0]->path(), "/Users");
    auto cluster = as<DuplicateItem>(roundTrip(
        DuplicateItem::initWithName("d", 0, nullptr, std::nullopt, nullptr, nullptr, Data::make({1, 2, 3, 4}))));
    ASSERT_NE(cluster, nullptr);
    EXPECT_EQ(cluster->storedHash()->length(), 4u);
}

TEST(ModelGroups, ItemsOfAnotherKindRefuseTheArchive) {
    auto bytes =
        archivetest::archive(ItemGroup::initWithName("g", 1, list({item("a", 1)}), std::nullopt, nullptr, nullptr));
    // The ItemGroup record's items key is pointed at a new string object; decoding must fail
    // rather than accept a string as the collection.
    auto edited = archivetest::edited(bytes, [](plist_t root) {
        plist_t record = archivetest::objectOfClass(root, "ItemGroup");
        plist_dict_set_item(record, "items", plist_new_uid(archivetest::append(root, plist_new_string("not a list"))));
    });
    auto back = KeyedUnarchiver::unarchivedObjectOfClasses(modeltest::modelClasses(), edited);
    EXPECT_FALSE(back.ok());
}

TEST(IndependentReader, GroupArchivesHaveTheirKeysAndClassChains) {
    // The test is skipped, not failed, when python3 or its plist module is missing.
    if (!modeltest::havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    auto leftover = file("/tmp/leftover.plist", 4);
    auto app = ApplicationItem::initWithURL(
        URL::fileURLWithPath("/tmp/No Such.app", true), 4, list({leftover}), std::nullopt,
        QelMItemGroupHistory::initWithSize(4, 9, std::make_shared<Date>(7.0)), nullptr, fileURL("/tmp/icon.icns"));
    // A result of 0 is the passing value for the python-side check of this archive.
    EXPECT_EQ(modeltest::checkWithPython("check-application", app), 0);
    auto cluster =
        DuplicateItem::initWithName(std::nullopt, 0, nullptr, std::nullopt, nullptr, nullptr, Data::make({1, 2}));
    cluster->qel_add(file("/tmp/d1", 2));
    cluster->qel_add(file("/tmp/d2", 2));
    EXPECT_EQ(modeltest::checkWithPython("check-duplicate", cluster), 0);
}

TEST(IndependentReader, DecodesADuplicateClusterAsThePlatformLaysItOut) {
    if (!modeltest::havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    // Members under "NS.object.0" and "NS.object.1"; both histories references to $null.
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses(modeltest::modelClasses(),
                                                              modeltest::builtByPython("build-duplicate"));
    ASSERT_TRUE(decoded.ok()) << decoded.error()->description();
    auto cluster = as<DuplicateItem>(decoded.value());
    ASSERT_NE(cluster, nullptr);
    auto items = as<MutableOrderedSet>(cluster->items());
    ASSERT_NE(items, nullptr);
    // The ordered set keeps the archive's member order: dup-a, then dup-b.
    ASSERT_EQ(items->count(), 2u);
    EXPECT_EQ(as<FileItem>(items->items()[0])->path(), "/tmp/dup-a");
    EXPECT_EQ(as<FileItem>(items->items()[1])->path(), "/tmp/dup-b");
    // The size is summed from the two members to 6, and two members make the cluster valid.
    // Histories archived as $null decode as null.
    EXPECT_EQ(cluster->size(), 6u);
    EXPECT_TRUE(cluster->isValid());
    EXPECT_EQ(cluster->scanningHistory(), nullptr);
    EXPECT_EQ(cluster->cleaningHistory(), nullptr);
    // The stored hash comes back byte for byte.
    EXPECT_EQ(cluster->storedHash()->bytes(), (std::vector<std::uint8_t>{0xab, 0xcd}));
}

}  // namespace
