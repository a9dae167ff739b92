/*
 * Tests the model item classes and the URL metadata helpers through their public calls: size
 * categories, equality by path, values taken from a URL, size and digest read from disk, copies,
 * keyed-archive round trips, description text and decoding of missing keys. Tests that touch disk
 * make a ScratchDir, which removes its files when the test ends. Archive tests go through
 * roundTrip, which decodes against the model class list from ModelTestSupport.h. The last test
 * hands archives to an external python3 plistlib checker and skips when python3 is not installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../Support/ArchiveTestSupport.h"
#include "BigFileItem.h"
#include "ExtensionItem.h"
#include "Foundation/MetadataItem.h"
#include "MemoryItem.h"
#include "ModelTestSupport.h"
#include "NSCoder+IntegerAdditions.h"
#include "NSURL+Additions.h"

using namespace foundation;
using modeltest::roundTrip;

namespace {

// Builds a file URL for a path; most paths here never exist, since only the path text matters to
// those tests.
URLPtr fileURL(const std::string& path) { return URL::fileURLWithPath(path, false); }

TEST(BigFileItem, SizeCategoriesAtEachBoundary) {
    struct Case {
        std::uint64_t size;
        long category;
    };
    // Category falls as size grows: above 1073741824 gives 0, above 524228000 gives 1, above
    // 52422800 gives 2, else 3. The 524288000 and 52428800 cases pin the lower cuts at those
    // values and not at these nearby ones.
    for (const auto& c : {Case{1073741825ull, 0}, Case{1073741824ull, 1}, Case{524228001ull, 1}, Case{524228000ull, 2},
                          Case{524288000ull, 1}, Case{52422801ull, 2}, Case{52422800ull, 3}, Case{52428800ull, 2},
                          Case{0, 3}, Case{UINT64_MAX, 0}}) {
        // A null last-open date and no identifier; the trailing 1 is the file type, which takes no
        // part in the category.
        auto item = BigFileItem::initWithURL(fileURL("/tmp/big"), c.size, nullptr, std::nullopt, 1);
        EXPECT_EQ(item->fileSizeCategory(), c.category) << c.size;
    }
}

TEST(FileItem, EqualityAndHashGoByPath) {
    auto a = FileItem::initWithURL(fileURL("/tmp/same.txt"), 10, nullptr, "a");
    // Same path, but a different size and identifier argument, so neither may affect equality or
    // hash.
    auto b = FileItem::initWithURL(fileURL("/tmp/same.txt"), 99, nullptr, "b");
    auto typed = TypedFileItem::initWithURL(fileURL("/tmp/same.txt"), 1, nullptr, std::nullopt, 3);
    auto other = FileItem::initWithURL(fileURL("/tmp/other.txt"), 10, nullptr, "a");
    auto noURL = FileItem::initWithURL(nullptr, 10, nullptr, "a");
    auto model = ModelItem::initWithName("same", 10, "/tmp/same.txt");
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    // Equality holds across FileItem and TypedFileItem in both directions, so the comparison does
    // not require the same class.
    EXPECT_TRUE(a->isEqual(*typed));
    EXPECT_TRUE(typed->isEqual(*a));
    EXPECT_FALSE(a->isEqual(*other));
    // A plain ModelItem whose identifier equals this path still differs from a FileItem.
    EXPECT_FALSE(a->isEqual(*model));
    // Two URL-less items with identical fields are unequal, so a missing URL never matches.
    EXPECT_FALSE(noURL->isEqual(*FileItem::initWithURL(nullptr, 10, nullptr, "a")));
    // Plain model items are equal only to themselves.
    EXPECT_FALSE(model->isEqual(*ModelItem::initWithName("same", 10, "/tmp/same.txt")));
}

TEST(FileItem, DerivedValuesComeFromTheURL) {
    auto item = FileItem::initWithURL(fileURL("/tmp/my dir/archive.tar.gz"), 5, nullptr, "given");
    // Only the last extension is split off: "archive.tar.gz" gives name "archive.tar" and
    // extension "gz".
    EXPECT_EQ(item->name(), "archive.tar");
    EXPECT_EQ(item->fileExtension(), "gz");
    EXPECT_EQ(item->path(), "/tmp/my dir/archive.tar.gz");
    // The identifier is the URL's percent-encoded path, not the "given" argument, while path()
    // returns the decoded form with the space.
    EXPECT_EQ(item->identifier(), "/tmp/my%20dir/archive.tar.gz");
}

TEST(FileItem, UpdateSizeFollowsTheFile) {
    modeltest::ScratchDir dir;
    std::string path = dir.file("grow.bin", "abc");
    auto item = FileItem::initWithURL(fileURL(path), 0, nullptr, std::nullopt);
    item->updateSize();
    EXPECT_EQ(item->size(), 3u);
    std::ofstream(path, std::ios::app) << "defg";
    item->updateSize();
    EXPECT_EQ(item->size(), 7u);
    std::filesystem::remove(path);
    // Once the file is gone, updateSize sets the size to 0 rather than keeping the last value of
    // 7.
    item->updateSize();
    EXPECT_EQ(item->size(), 0u);
}

TEST(FileItem, DigestIsReadOnceAndRetriedAfterAFailure) {
    modeltest::ScratchDir dir;
    std::string path = dir.path("late.txt");
    auto item = FileItem::initWithURL(fileURL(path), 0, nullptr, std::nullopt);
    // The file does not exist yet, so no digest comes back, and the failure is not remembered: the
    // next call reads again.
    EXPECT_EQ(item->fileDataHash(), nullptr);
    dir.file("late.txt", "abc");
    auto digest = item->fileDataHash();
    ASSERT_NE(digest, nullptr);
    ASSERT_EQ(digest->length(), 32u);
    EXPECT_EQ(digest->bytes()[0], 0xba);  // SHA-256("abc") = ba7816bf...
    EXPECT_EQ(digest->bytes()[31], 0xad);
    dir.file("late.txt", "changed");
    // After one successful read the digest is kept, so rewriting the file does not change it.
    EXPECT_TRUE(item->fileDataHash()->isEqual(*digest));
    // Not archived: a decoded item reads the file anew.
    auto back = as<FileItem>(roundTrip(item));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->fileDataHash()->isEqual(*digest));
}

TEST(NSURLAdditions, DateChoiceFromMetadata) {
    auto d = [](double t) { return std::make_shared<Date>(t); };
    struct Case {
        const char* what;
        ObjectPtr lastUsed, added, modified;
        double expected;  // -1: none
    };
    // The last-used date wins even when it is the oldest. Otherwise the later of added and
    // modified wins, a tie goes to modification, a single date is used as is, and no dates give
    // null.
    const Case cases[] = {
        {"last used wins", d(5), d(50), d(60), 5},
        {"added later than modified", nullptr, d(70), d(60), 70},
        {"tie gives modification", nullptr, d(60), d(60), 60},
        {"modified later", nullptr, d(10), d(60), 60},
        {"only modification", nullptr, nullptr, d(60), 60},
        {"only added", nullptr, d(10), nullptr, 10},
        {"nothing", nullptr, nullptr, nullptr, -1},
    };
    for (const auto& c : cases) {
        Dictionary::Map m;
        // Keys are added only for dates the case has, so a missing date means an absent key, not a
        // null value.
        if (c.lastUsed) m[NSMetadataItemLastUsedDateKey] = c.lastUsed;
        if (c.added) m[NSMetadataItemDateAddedKey] = c.added;
        if (c.modified) m[NSMetadataItemContentModificationDateKey] = c.modified;
        auto date = NSURLAdditions::lastAccessDateFromMetadata(*Dictionary::make(m));
        if (c.expected < 0) {
            EXPECT_EQ(date, nullptr) << c.what;
        } else {
            ASSERT_NE(date, nullptr) << c.what;
            EXPECT_EQ(date->timeIntervalSinceReferenceDate(), c.expected) << c.what;
        }
    }
}

TEST(NSURLAdditions, LastAccessDateOfARealFileIsItsAccessTime) {
    modeltest::ScratchDir dir;
    std::string path = dir.file("used.txt", "x");
    auto date = NSURLAdditions::lastAccessDate(*fileURL(path));
    ASSERT_NE(date, nullptr);
    auto item = MetadataItem::initWithURL(*fileURL(path));
    ASSERT_NE(item, nullptr);
    // For a real file the helper returns the same date the metadata item reports as last used.
    EXPECT_TRUE(date->isEqual(*item->valueForAttribute(NSMetadataItemLastUsedDateKey)));
    // A path with no file gives null, not a default date.
    EXPECT_EQ(NSURLAdditions::lastAccessDate(*fileURL(dir.path("missing"))), nullptr);
}

TEST(ModelItems, CopiesKeepClassAndFields) {
    auto date = std::make_shared<Date>(1000.0);
    auto ext = ExtensionItem::initWithURL(fileURL("/tmp/ext.crx"), "My Extension", 12, "id", fileURL("/tmp/icon.png"));
    ext->setExtensionName("ext name");
    std::vector<std::shared_ptr<ModelItem>> items{
        ModelItem::initWithName("m", 1, "mid"),
        FileItem::initWithURL(fileURL("/tmp/f.txt"), 2, date, "fid"),
        TypedFileItem::initWithURL(fileURL("/tmp/t.txt"), 3, date, std::nullopt, 7),
        BigFileItem::initWithURL(fileURL("/tmp/b.iso"), 600000000, date, std::nullopt, 9),
        ext,
        MemoryItem::initWithSize(4, 8192, "mem", "Memory"),
    };
    for (const auto& item : items) {
        auto copy = std::dynamic_pointer_cast<ModelItem>(item->copyWithZone());
        ASSERT_NE(copy, nullptr);
        // The copy must be a new object, not the same pointer handed back.
        EXPECT_NE(copy.get(), item.get());
        EXPECT_EQ(copy->className(), item->className());
        EXPECT_EQ(copy->name(), item->name()) << item->className();
        EXPECT_EQ(copy->identifier(), item->identifier()) << item->className();
        EXPECT_EQ(copy->size(), item->size()) << item->className();
    }
    // items[3] is the BigFileItem, so its file type and last-open date must survive the copy.
    auto typedCopy = as<BigFileItem>(items[3]->copyWithZone());
    EXPECT_EQ(typedCopy->fileType(), 9u);
    EXPECT_TRUE(isEqual(typedCopy->lastOpenDate(), date));
    auto extCopy = as<ExtensionItem>(ext->copyWithZone());
    EXPECT_TRUE(isEqual(extCopy->iconURL(), ext->iconURL()));
    // The extension name set after construction is carried by a copy, unlike an archive round trip
    // below.
    EXPECT_EQ(extCopy->extensionName(), "ext name");
    EXPECT_EQ(as<MemoryItem>(items[5]->copyWithZone())->installedMemorySize(), 8192u);
}

TEST(ModelItems, ArchiveRoundTripsEveryItemClass) {
    auto date = std::make_shared<Date>(1000.0);
    // A size with only the top bit set checks that all 64 unsigned bits survive encoding.
    auto model = as<ModelItem>(roundTrip(ModelItem::initWithName("m", 1ull << 63, "mid")));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name(), "m");
    EXPECT_EQ(model->identifier(), "mid");
    EXPECT_EQ(model->size(), 1ull << 63);

    // The "ignored" identifier argument does not survive; the path with a space decodes back
    // unescaped.
    auto file = as<FileItem>(roundTrip(FileItem::initWithURL(fileURL("/tmp/a b.txt"), 2, date, "ignored")));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->className(), "FileItem");
    EXPECT_EQ(file->path(), "/tmp/a b.txt");
    EXPECT_EQ(file->size(), 2u);
    EXPECT_TRUE(isEqual(file->lastOpenDate(), date));

    auto big = as<BigFileItem>(
        roundTrip(BigFileItem::initWithURL(fileURL("/tmp/b.iso"), 600000000, nullptr, std::nullopt, 9)));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->fileType(), 9u);
    EXPECT_EQ(big->lastOpenDate(), nullptr);
    // The category is worked out again from the decoded size: 600000000 is above 524228000, so it
    // is 1.
    EXPECT_EQ(big->fileSizeCategory(), 1);

    auto original = ExtensionItem::initWithURL(fileURL("/tmp/ext.crx"), "Ext", 12, "id", fileURL("/tmp/icon.png"));
    original->setExtensionName("not archived");
    auto ext = as<ExtensionItem>(roundTrip(original));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->name(), "Ext");
    EXPECT_TRUE(isEqual(ext->url(), original->url()));
    EXPECT_TRUE(isEqual(ext->iconURL(), original->iconURL()));
    // The extension name is not archived and decodes as nullopt.
    EXPECT_EQ(ext->extensionName(), std::nullopt);

    auto memory = as<MemoryItem>(roundTrip(MemoryItem::initWithSize(4, 8192, "mem", "Memory")));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->installedMemorySize(), 8192u);
    EXPECT_EQ(memory->name(), "Memory");
}

TEST(ModelItems, DescriptionTexts) {
    // A date of 0 seconds since the reference date prints as 2001-01-01 00:00:00 +0000.
    auto date = std::make_shared<Date>(0.0);
    auto big = BigFileItem::initWithURL(fileURL("/tmp/b.iso"), 10, date, std::nullopt, 4);
    std::string text = big->description();
    // rfind at position 0 returns 0 only when the text starts with this prefix.
    EXPECT_EQ(text.rfind("<BigFileItem: 0x", 0), 0u) << text;
    EXPECT_NE(text.find("> url: file:///tmp/b.iso, identifier /tmp/b.iso. LastOpen: 2001-01-01 00:00:00 +0000. "
                        "FileType 4. FileSizeCategory 3."),
              std::string::npos)
        << text;
    std::string memory = MemoryItem::initWithSize(4, 8, "mem", "RAM")->description();
    EXPECT_NE(memory.find(">Name: RAM. Identifier mem, size 4, installed memory size 8."), std::string::npos) << memory;
}

TEST(NSCoderIntegerAdditions, MissingKeyGivesZero) {
    auto bytes = archivetest::archive(MemoryItem::initWithSize(4, 8192, "mem", "Memory"));
    auto edited = archivetest::edited(bytes, [](plist_t root) {
        plist_t record = archivetest::objectOfClass(root, "MemoryItem");
        // Both integer keys are taken out of the encoded MemoryItem record, so decoding has to
        // fall back to zero.
        plist_dict_remove_item(record, "size");
        plist_dict_remove_item(record, "installedMemory");
    });
    auto back = KeyedUnarchiver::unarchivedObjectOfClasses(modeltest::modelClasses(), edited);
    ASSERT_TRUE(back.ok()) << back.error()->description();
    auto memory = as<MemoryItem>(back.value());
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->size(), 0u);
    EXPECT_EQ(memory->installedMemorySize(), 0u);
    // The name key is still present, which shows that only the missing integers were defaulted.
    EXPECT_EQ(memory->name(), "Memory");
}

TEST(IndependentReader, ItemArchivesHaveTheirKeysAndClassChains) {
    // Without python3 and plistlib.UID the checker cannot run, so the test is skipped, not failed.
    if (!modeltest::havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    auto date = std::make_shared<Date>(1000.0);
    // A return of 0 means the checker accepted the archive in that mode.
    EXPECT_EQ(modeltest::checkWithPython(
                  "check-big-file", BigFileItem::initWithURL(fileURL("/tmp/b.iso"), 600000000, date, std::nullopt, 9)),
              0);
    EXPECT_EQ(
        modeltest::checkWithPython("check-extension", ExtensionItem::initWithURL(fileURL("/tmp/ext.crx"), "Ext", 12,
                                                                                 "id", fileURL("/tmp/icon.png"))),
        0);
    EXPECT_EQ(modeltest::checkWithPython("check-memory", MemoryItem::initWithSize(4, 8192, "mem", "Memory")), 0);
}

}  // namespace
