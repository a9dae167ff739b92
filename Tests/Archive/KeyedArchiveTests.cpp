/*
 * Tests the keyed archiver and unarchiver end to end, mostly through the archivetest helpers.
 * archive() turns an object into archive bytes, parse() turns bytes into a libplist tree that the
 * caller frees, and write() serializes a tree back to bytes. edited() combines these: it reads
 * bytes, applies a lambda to the root and returns the rewritten bytes, while objectOfClass() and
 * objects() find a record or the "$objects" array inside a tree. Round-trip tests compare decoded
 * graphs with the originals. Refusal tests damage a known-good archive one way at a time, and
 * expectRefused() checks each one for its error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <limits>

#include "../Support/ArchiveTestSupport.h"
#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"
#include "Foundation/OrderedSet.h"
#include "Foundation/URL.h"

using namespace foundation;
using archivetest::append;
using archivetest::archive;
using archivetest::edited;
using archivetest::objectOfClass;
using archivetest::objects;

namespace {

// A small archivable class with a nested object, a narrower nested decode and integers.
class ArchiveProbe : public Object {
    QEL_OBJECT_CLASS("ArchiveProbe")
public:
    ObjectPtr anything;  // decoded with the classes of the enclosing decode
    std::shared_ptr<String> text;  // decoded as a text only
    // Read back with decodeInt64ForKey, so an archive that lacks "count" leaves it at 0, as
    // RecordCodingRules checks.
    std::int64_t count = 0;
    bool flag = false;
    // Stored under "$dollar", a key that starts with the same sign as the archive's own "$top" and
    // "$class" keys, and RecordCodingRules checks that it still round-trips as an ordinary member.
    std::int64_t dollar = 0;
    // When set, encodeWithCoder writes a "fail" key; initWithCoder then reports a ProbeDomain
    // error through failWithError and returns nothing, which
    // FailureInsideInitWithCoderRefusesTheArchive expects to refuse the whole archive.
    bool failOnDecode = false;
    bool hadAnything = false;  // what containsValueForKey said while decoding

    // Without this, the archiver refuses the class by default, as InsecureProbe shows.
    static bool supportsSecureCoding() { return true; }
    static ObjectPtr initWithCoder(Coder& coder) {
        auto p = std::make_shared<ArchiveProbe>();
        // Queried before the decode so the test can tell a key holding a "$null" reference (true)
        // from a key left out of the record (false).
        p->hadAnything = coder.containsValueForKey("anything");
        p->anything = coder.decodeObjectForKey("anything");
        // Narrower than the enclosing decode: a number in "text" must be refused even when
        // NSNumber is allowed for "anything".
        p->text = coder.decodeObjectOfClass<String>("text");
        p->count = coder.decodeInt64ForKey("count");
        p->flag = coder.decodeBoolForKey("flag");
        p->dollar = coder.decodeInt64ForKey("$dollar");
        if (coder.decodeBoolForKey("fail")) {
            coder.failWithError(Error::make("ProbeDomain", 7));
            return nullptr;
        }
        return p;
    }
    void encodeWithCoder(Coder& coder) const override {
        coder.encodeObject(anything, "anything");
        coder.encodeObject(text, "text");
        coder.encodeInt64(count, "count");
        coder.encodeBool(flag, "flag");
        coder.encodeInt64(dollar, "$dollar");
        if (failOnDecode) coder.encodeBool(true, "fail");
    }
};
// Registered with "NSObject" as its superclass, which gives the class chain that the archive
// records and the allowed-class check follows.
QEL_REGISTER_CLASS(ArchiveProbe, "NSObject");

class ArchiveProbeChild : public ArchiveProbe {
    QEL_OBJECT_CLASS("ArchiveProbeChild")
public:
    // Reuses the parent's decoding, which builds a plain ArchiveProbe, then copies that object's
    // members into a fresh child by assigning through the base reference. A failed parent decode
    // returns nothing here too.
    static ObjectPtr initWithCoder(Coder& coder) {
        auto base = std::static_pointer_cast<ArchiveProbe>(ArchiveProbe::initWithCoder(coder));
        if (!base) return nullptr;
        auto child = std::make_shared<ArchiveProbeChild>();
        static_cast<ArchiveProbe&>(*child) = *base;
        return child;
    }
};
// The superclass name "ArchiveProbe" is what lets an allowed set naming only ArchiveProbe admit
// this class in SubclassOfAnAllowedClassIsAllowed.
QEL_REGISTER_CLASS(ArchiveProbeChild, "ArchiveProbe");

// Has a class name but is neither registered nor given initWithCoder, so the archiver must refuse
// it, even when it sits inside an array.
class Unregistered : public Object {
    QEL_OBJECT_CLASS("UnregisteredProbe")
};

// Registered but without secure coding.
class InsecureProbe : public Object {
    QEL_OBJECT_CLASS("InsecureProbe")
public:
    // Decodes to an empty object; it exists only so that a registered class lacking
    // supportsSecureCoding can be written with secure coding off and then refused on reading.
    static ObjectPtr initWithCoder(Coder&) { return std::make_shared<InsecureProbe>(); }
};
QEL_REGISTER_CLASS(InsecureProbe, "NSObject");

// NSMutableArray and NSMutableDictionary are not listed: their values in valueGraph still decode
// because a subclass of an allowed class is allowed.
const ClassNameSet kPlistClasses{"NSArray", "NSDictionary", "NSString", "NSNumber", "NSData",
                                 "NSDate",  "NSNull",       "NSError",  "NSURL"};

// Builds one dictionary holding each value class the archive supports, with edge values: non-ASCII
// and empty texts, the lowest int64, a fractional double and date, a bool, bytes up to 255, nested
// and mutable collections, an error whose userInfo holds another error, a directory file URL and a
// relative URL with a base.
std::shared_ptr<Dictionary> valueGraph() {
    auto userInfo =
        Dictionary::make({{"NSFilePath", str("/tmp/x")}, {"NSUnderlyingError", Error::make("NSPOSIXErrorDomain", 2)}});
    return Dictionary::make({
        {"text", str("h\u00e9llo, w\u00f6rld")},
        {"empty", str("")},
        {"negative", Number::make(std::int64_t{-5})},
        {"min", Number::make(std::numeric_limits<std::int64_t>::min())},
        {"double", Number::make(2.5)},
        {"yes", Number::make(true)},
        {"data", Data::make({0, 1, 2, 255})},
        {"date", std::make_shared<Date>(123456.75)},
        {"null", Null::null()},
        {"list", Array::make({num(1), Array::make({str("deep")}), MutableArray::make({str("m")})})},
        {"mutable", MutableDictionary::make({{"k", str("v")}})},
        {"error", Error::make("NSCocoaErrorDomain", 4, userInfo)},
        {"file", URL::fileURLWithPath("/Applications/Qel.app", true)},
        {"relative", URL::URLWithString("b/c?q=1", URL::URLWithString("https://example.org/a/"))},
    });
}

TEST(KeyedArchive, ValueClassesRoundTripWithTheirClasses) {
    auto graph = valueGraph();
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses(kPlistClasses, archive(graph));
    ASSERT_TRUE(decoded.ok()) << decoded.error()->description();
    auto dict = as<Dictionary>(decoded.value());
    ASSERT_TRUE(dict);
    // isEqual alone does not show that classes survived, so the lines below check mutable classes,
    // the bool flag of the number and the URL's base separately.
    EXPECT_TRUE(dict->isEqual(*graph)) << dict->description();
    EXPECT_EQ(dict->objectForKey("list")->className(), "NSArray");
    EXPECT_EQ(as<Array>(dict->objectForKey("list"))->at(2)->className(), "NSMutableArray");
    EXPECT_EQ(dict->objectForKey("mutable")->className(), "NSMutableDictionary");
    EXPECT_TRUE(as<Number>(dict->objectForKey("yes"))->isBool());
    auto relative = as<URL>(dict->objectForKey("relative"));
    ASSERT_TRUE(relative && relative->baseURL());
    // The relative part and its base are kept apart after decoding, not flattened into one
    // absolute URL.
    EXPECT_EQ(relative->relativeString(), "b/c?q=1");
    EXPECT_EQ(relative->absoluteString(), "https://example.org/a/b/c?q=1");
    EXPECT_TRUE(as<URL>(dict->objectForKey("file"))->isFileURL());
}

TEST(KeyedArchive, LayoutIsThePlatformsKeyedArchive) {
    // Two equal texts and a number, so the test can see that the texts are written once and both
    // items refer to that one entry.
    auto bytes = archive(MutableArray::make({str("a"), str("a"), num(3)}));
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
    plist_t root = archivetest::parse(bytes);
    ASSERT_TRUE(root);
    EXPECT_EQ(plist_string_val_compare(plist_dict_get_item(root, "$archiver"), "NSKeyedArchiver"), 0);
    EXPECT_EQ(plist_uint_val_compare(plist_dict_get_item(root, "$version"), 100000), 0);
    // Entry 0 of "$objects" is always "$null", so the root, written first, is UID 1.
    EXPECT_EQ(plist_uid_val_compare(plist_access_path(root, 2, "$top", "root"), 1), 0);
    EXPECT_EQ(plist_string_val_compare(plist_array_get_item(objects(root), 0), "$null"), 0);
    plist_t array = objectOfClass(root, "NSMutableArray");
    ASSERT_TRUE(array);
    plist_t items = plist_dict_get_item(array, "NS.objects");
    ASSERT_EQ(plist_array_get_size(items), 3u);
    // Equal texts are written once.
    EXPECT_EQ(plist_compare_node_value(plist_array_get_item(items, 0), plist_array_get_item(items, 1)), 1);
    std::uint64_t classUid = 0;
    plist_get_uid_val(plist_dict_get_item(array, "$class"), &classUid);
    // "$class" holds a UID into "$objects"; the entry there is the class description whose
    // "$classes" chain lists the class and its superclasses.
    plist_t chain =
        plist_dict_get_item(plist_array_get_item(objects(root), static_cast<std::uint32_t>(classUid)), "$classes");
    // Three names: NSMutableArray, then its superclasses NSArray and NSObject.
    ASSERT_EQ(plist_array_get_size(chain), 3u);
    EXPECT_EQ(plist_string_val_compare(plist_array_get_item(chain, 1), "NSArray"), 0);
    EXPECT_EQ(plist_string_val_compare(plist_array_get_item(chain, 2), "NSObject"), 0);
    plist_free(root);
}

TEST(KeyedArchive, RecordCodingRules) {
    auto probe = std::make_shared<ArchiveProbe>();
    probe->anything = Array::make({str("x")});
    probe->text = String::make("t");
    probe->count = -42;
    probe->flag = true;
    probe->dollar = 9;
    auto bytes = archive(probe);

    // "anything" is decoded with the enclosing classes, so NSArray and NSString must be allowed
    // here along with ArchiveProbe.
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses({"ArchiveProbe", "NSArray", "NSString"}, bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error()->description();
    auto back = as<ArchiveProbe>(decoded.value());
    ASSERT_TRUE(back);
    EXPECT_TRUE(isEqual(back->anything, probe->anything));
    EXPECT_EQ(back->text->value(), "t");
    EXPECT_EQ(back->count, -42);
    EXPECT_TRUE(back->flag);
    EXPECT_EQ(back->dollar, 9);

    // A missing object is a reference to "$null", which the reader sees and decodes as none.
    auto empty = std::make_shared<ArchiveProbe>();
    plist_t root = archivetest::parse(archive(empty));
    plist_t record = objectOfClass(root, "ArchiveProbe");
    for (const char* key : {"anything", "text"}) {
        plist_t value = plist_dict_get_item(record, key);
        ASSERT_TRUE(value) << key;
        ASSERT_EQ(plist_get_node_type(value), PLIST_UID) << key;
        EXPECT_EQ(plist_uid_val_compare(value, 0), 0) << key;
    }
    // Only ArchiveProbe is needed here, since both object members are "$null" and no other class
    // is decoded.
    auto nilMembers = KeyedUnarchiver::unarchivedObjectOfClass("ArchiveProbe", archivetest::write(root));
    ASSERT_TRUE(nilMembers.ok()) << nilMembers.error()->description();
    EXPECT_TRUE(as<ArchiveProbe>(nilMembers.value())->hadAnything);
    EXPECT_FALSE(as<ArchiveProbe>(nilMembers.value())->anything);
    EXPECT_FALSE(as<ArchiveProbe>(nilMembers.value())->text);

    // Archives that leave the key out still read: the object is none, a missing integer 0.
    plist_dict_remove_item(record, "anything");
    plist_dict_remove_item(record, "count");
    auto noKeys = KeyedUnarchiver::unarchivedObjectOfClass("ArchiveProbe", archivetest::write(root));
    plist_free(root);
    ASSERT_TRUE(noKeys.ok());
    EXPECT_EQ(as<ArchiveProbe>(noKeys.value())->count, 0);
    EXPECT_FALSE(as<ArchiveProbe>(noKeys.value())->hadAnything);
    EXPECT_FALSE(as<ArchiveProbe>(noKeys.value())->anything);

    // A missing root is a reference to "$null" too, and decodes as none.
    auto nilRoot = KeyedArchiver::archivedDataWithRootObject(nullptr);
    ASSERT_TRUE(nilRoot.ok());
    plist_t top = archivetest::parse(nilRoot.value());
    EXPECT_EQ(plist_uid_val_compare(plist_access_path(top, 2, "$top", "root"), 0), 0);
    plist_free(top);
    auto none = KeyedUnarchiver::unarchivedObjectOfClass("ArchiveProbe", nilRoot.value());
    ASSERT_TRUE(none.ok());
    // Succeeds with no object, rather than failing, even though a class was requested.
    EXPECT_FALSE(none.value());
}

TEST(KeyedArchive, OrderedSetsHaveOneKeyPerMember) {
    struct Case {
        const char* what;
        ObjectPtr set;
        const char* className;
        std::vector<const char*> members;
    };
    const Case cases[] = {
        {"ordered set", OrderedSet::make({str("a"), str("b"), str("c")}), "NSOrderedSet", {"a", "b", "c"}},
        {"mutable ordered set", MutableOrderedSet::make({str("z"), str("y")}), "NSMutableOrderedSet", {"z", "y"}},
        {"empty ordered set", OrderedSet::make(), "NSOrderedSet", {}},
        {"empty mutable ordered set", MutableOrderedSet::make(), "NSMutableOrderedSet", {}},
    };
    // Each case checks the written layout in the parsed tree, then decodes a fresh archive of the
    // same set, since the tree is freed first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plist_t root = archivetest::parse(archive(c.set));
        plist_t set = objectOfClass(root, c.className);
        ASSERT_TRUE(set);
        // "$class" and the members, nothing else: no count and no "NS.objects".
        EXPECT_EQ(plist_dict_get_size(set), 1 + c.members.size());
        EXPECT_TRUE(plist_dict_get_item(set, "$class"));
        EXPECT_FALSE(plist_dict_get_item(set, "NS.objects"));
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            // Members are numbered from 0 in set order, and each key holds a UID whose "$objects"
            // entry is the member text itself.
            plist_t ref = plist_dict_get_item(set, ("NS.object." + std::to_string(i)).c_str());
            ASSERT_TRUE(ref) << i;
            ASSERT_EQ(plist_get_node_type(ref), PLIST_UID) << i;
            std::uint64_t uid = 0;
            plist_get_uid_val(ref, &uid);
            EXPECT_EQ(plist_string_val_compare(plist_array_get_item(objects(root), static_cast<std::uint32_t>(uid)),
                                               c.members[i]),
                      0)
                << i;
        }
        plist_free(root);
        // NSOrderedSet in the allowed set also admits NSMutableOrderedSet, and the decoded class
        // must match the written one.
        auto back = KeyedUnarchiver::unarchivedObjectOfClasses({"NSOrderedSet", "NSString"}, archive(c.set));
        ASSERT_TRUE(back.ok()) << back.error()->description();
        EXPECT_EQ(back.value()->className(), c.className);
        EXPECT_TRUE(back.value()->isEqual(*c.set));
    }
}

// Earlier versions of this program wrote ordered sets as "NS.objects" arrays.
TEST(KeyedArchive, OrderedSetsInTheEarlierLayoutStillRead) {
    auto set = MutableOrderedSet::make({str("one"), str("two")});
    // Rewrites the member keys into one "NS.objects" array in member order. Each node is copied
    // before its key is removed, because removing the key frees the node.
    auto earlier = edited(archive(set), [](plist_t r) {
        plist_t dict = objectOfClass(r, "NSMutableOrderedSet");
        plist_t items = plist_new_array();
        for (const char* key : {"NS.object.0", "NS.object.1"}) {
            plist_array_append_item(items, plist_copy(plist_dict_get_item(dict, key)));
            plist_dict_remove_item(dict, key);
        }
        plist_dict_set_item(dict, "NS.objects", items);
    });
    auto back = KeyedUnarchiver::unarchivedObjectOfClasses({"NSOrderedSet", "NSString"}, earlier);
    ASSERT_TRUE(back.ok()) << back.error()->description();
    auto read = as<MutableOrderedSet>(back.value());
    ASSERT_TRUE(read);
    // The order of the array becomes the order of the set.
    ASSERT_EQ(read->count(), 2u);
    EXPECT_EQ(stringValue(read->items()[0]), "one");
    EXPECT_EQ(stringValue(read->items()[1]), "two");
}

TEST(KeyedArchive, SharedObjectsDecodeAsOneObject) {
    auto shared = Array::make({str("x")});
    auto bytes = archive(Array::make({shared, shared}));
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray", "NSString"}, bytes);
    ASSERT_TRUE(decoded.ok());
    auto outer = as<Array>(decoded.value());
    // The same pointer at both positions: one archived object decodes into one shared object, not
    // two equal copies.
    EXPECT_EQ(outer->at(0).get(), outer->at(1).get());
}

TEST(KeyedArchive, SeveralTopLevelKeysEachWithTheirOwnClasses) {
    // Encodes several root-level keys straight into an archiver instead of using a single root
    // object.
    KeyedArchiver archiver;
    archiver.encodeObject(str("first"), "arg0");
    archiver.encodeObject(num(2), "arg1");
    auto bytes = archiver.encodedData();
    ASSERT_TRUE(bytes.ok());
    auto opened = KeyedUnarchiver::open(bytes->data(), bytes->size());
    ASSERT_TRUE(opened.ok());
    auto& coder = *opened.value();
    EXPECT_EQ(stringValue(coder.decodeObjectOfClass("arg0", "NSString")), "first");
    EXPECT_FALSE(coder.failed());
    // arg1 holds a number, so decoding it as NSString gives no object and marks the coder as
    // failed with CoderReadCorrupt; the earlier, correct decode had left failed() false.
    EXPECT_FALSE(coder.decodeObjectOfClass("arg1", "NSString"));
    ASSERT_TRUE(coder.failed());
    EXPECT_EQ(coder.error()->code(), CocoaError::CoderReadCorrupt);
}

TEST(KeyedArchive, ArchiverRefusesWhatItCannotWrite) {
    struct Case {
        const char* what;
        ObjectPtr root;
    };
    const Case cases[] = {
        {"class without secure coding", std::make_shared<InsecureProbe>()},
        {"unregistered class", std::make_shared<Unregistered>()},
        {"unregistered class inside an array", Array::make({std::make_shared<Unregistered>()})},
        {"text that is not UTF-8", str("caf\xE9")},
        {"text holding a NUL", str(std::string("a\0b", 3))},
    };
    // Every refusal is reported in NSCocoaErrorDomain, whether the problem is the class or the
    // bytes of a text.
    for (const auto& c : cases) {
        auto data = KeyedArchiver::archivedDataWithRootObject(c.root);
        ASSERT_FALSE(data.ok()) << c.what;
        EXPECT_EQ(data.error()->domain(), "NSCocoaErrorDomain") << c.what;
    }
    // Passing false turns the secure coding requirement off, so the same InsecureProbe that was
    // refused above is written.
    EXPECT_TRUE(KeyedArchiver::archivedDataWithRootObject(std::make_shared<InsecureProbe>(), false).ok());
}

// Each case must give an error, no object, and never crash.
TEST(KeyedArchive, MalformedOrDisallowedArchivesAreRefused) {
    // Every refusal starts from this archive, which must decode cleanly first, so each failure
    // comes only from its one edit.
    auto probe = std::make_shared<ArchiveProbe>();
    probe->anything = Array::make({num(1)});
    probe->text = String::make("t");
    const auto good = archive(probe);
    const ClassNameSet allowed{"ArchiveProbe", "NSArray", "NSNumber", "NSString"};
    ASSERT_TRUE(KeyedUnarchiver::unarchivedObjectOfClasses(allowed, good).ok());

    // Wraps the number in the given number of one-item arrays; 80 levels is used below to go past
    // the nesting limit.
    auto nested = [](int levels) {
        ObjectPtr obj = num(1);
        for (int i = 0; i < levels; ++i) obj = Array::make({obj});
        return obj;
    };
    // Makes the array's first item refer to the array itself, forming a cycle the reader must
    // detect.
    auto selfReferencing = edited(good, [](plist_t root) {
        plist_t array = objectOfClass(root, "NSArray");
        plist_t items = plist_dict_get_item(array, "NS.objects");
        // The array's own UID is the one under the probe's "anything".
        std::uint64_t own = 0;
        plist_get_uid_val(plist_dict_get_item(objectOfClass(root, "ArchiveProbe"), "anything"), &own);
        plist_array_set_item(items, plist_new_uid(own), 0);
    });
    // Sets one key of the probe record; the captured key and value are used at once, inside this
    // call to edited, and the record takes ownership of the value.
    auto probeWith = [&](const char* key, plist_t value) {
        return edited(good,
                      [&](plist_t root) { plist_dict_set_item(objectOfClass(root, "ArchiveProbe"), key, value); });
    };

    // "text" pointing at the number inside the array.
    auto numberAsText = edited(good, [](plist_t r) {
        plist_t items = plist_dict_get_item(objectOfClass(r, "NSArray"), "NS.objects");
        plist_dict_set_item(objectOfClass(r, "ArchiveProbe"), "text", plist_copy(plist_array_get_item(items, 0)));
    });
    // A one-byte-per-character text whose bytes are not ASCII.
    auto withLatin1Text = [&] {
        // Finds the first such byte pair and overwrites the character byte in place, keeping the
        // length, so only the validity of the text changes.
        auto bytes = good;
        const std::string needle = "\x51t";  // the 1-character ASCII text "t"
        auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
        EXPECT_NE(at, bytes.end());
        if (at != bytes.end()) at[1] = 0xE9;
        return bytes;
    }();
    // An array holding an ordered set of three members ("a", 1, "c"), edited at the set.
    auto ArrayOfSets = [] { return Array::make({OrderedSet::make({str("a"), num(1), str("c")})}); };
    // Wraps the set in an array held by a probe and applies the edit to the set's record, giving
    // the ordered-set cases a path from the root.
    auto orderedSetWith = [&](const std::function<void(plist_t set)>& edit) {
        auto holder = std::make_shared<ArchiveProbe>();
        holder->anything = ArrayOfSets();
        return edited(archive(holder), [&](plist_t r) { edit(objectOfClass(r, "NSOrderedSet")); });
    };
    const ClassNameSet setsAllowed{"ArchiveProbe", "NSArray", "NSOrderedSet", "NSNumber", "NSString"};
    // Written with secure coding off so its bytes carry a registered but insecure class, for the
    // case that must be refused on reading.
    KeyedArchiver insecure(false);
    insecure.encodeObject(std::make_shared<InsecureProbe>(), "root");
    auto insecureBytes = insecure.encodedData().value();

    // A key of the ordered set that holds a NUL: the writer takes C strings, so the key is
    // written with a stand-in byte that is then made a NUL.
    auto nulKey = orderedSetWith([](plist_t set) { plist_dict_set_item(set, "NS.object.\x01", plist_new_uid(1)); });
    const std::string standIn = "NS.object.\x01";
    auto at = std::search(nulKey.begin(), nulKey.end(), standIn.begin(), standIn.end());
    EXPECT_NE(at, nulKey.end());
    if (at != nulKey.end()) at[static_cast<long>(standIn.size()) - 1] = 0;

    // Lowers the input limit to one byte under the size of the good archive, so that archive
    // counts as too large.
    ArchiveLimits small;
    small.maxInputBytes = good.size() - 1;
    // Each refusal gives a name, a piece of the expected error text, the input bytes, the allowed
    // classes and the limits, where {} means the defaults. Removing "NS.object.1" from the
    // three-member set leaves two keys, 0 and 2, so the reader reports that the members are not
    // numbered 0 to 1.
    std::vector<archivetest::Refusal> cases = {
        {"empty input", "not a binary property list", {}, allowed, {}},
        {"random bytes", "not a binary property list", std::vector<std::uint8_t>(64, 0x5A), allowed, {}},
        {"truncated",
         "bad trailer",
         std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2),
         allowed,
         {}},
        {"cut before the trailer", "bad trailer", std::vector<std::uint8_t>(good.begin(), good.end() - 1), allowed, {}},
        {"XML property list",
         "not a binary property list",
         [] {
             // An XML property list is refused, because only the binary form is read.
             std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
             return std::vector<std::uint8_t>(xml.begin(), xml.end());
         }(),
         allowed,
         {}},
        {"plain property list",
         "archive is not a dictionary",
         [] {
             // A valid binary property list whose root is an array, not the archive dictionary.
             plist_t list = plist_new_array();
             auto bytes = archivetest::write(list);
             plist_free(list);
             return bytes;
         }(),
         allowed,
         {}},
        {"no $top",
         "archive has no \"$top\"",
         edited(good, [](plist_t r) { plist_dict_remove_item(r, "$top"); }),
         allowed,
         {}},
        {"wrong $archiver",
         "archive has no \"$archiver\" of \"NSKeyedArchiver\"",
         edited(good, [](plist_t r) { plist_dict_set_item(r, "$archiver", plist_new_string("X")); }),
         allowed,
         {}},
        {"$objects not starting with $null",
         "first object is not",
         edited(good, [](plist_t r) { plist_array_set_item(objects(r), plist_new_string("x"), 0); }),
         allowed,
         {}},
        {"no root",
         "archive has no root object",
         edited(good, [](plist_t r) { plist_dict_remove_item(plist_dict_get_item(r, "$top"), "root"); }),
         allowed,
         {}},
        {"root UID out of range",
         "out of range",
         edited(good,
                [](plist_t r) { plist_dict_set_item(plist_dict_get_item(r, "$top"), "root", plist_new_uid(999)); }),
         allowed,
         {}},
        {"nested UID out of range", "out of range", probeWith("anything", plist_new_uid(1u << 20)), allowed, {}},
        {"self-referencing array", "contains itself", selfReferencing, allowed, {}},
        {"class description that is not one",
         "is not a class description",
         edited(good,
                [](plist_t r) {
                    // Points "$class" at a plain text appended to "$objects" instead of a class
                    // description dictionary.
                    plist_dict_set_item(objectOfClass(r, "ArchiveProbe"), "$class",
                                        plist_new_uid(append(r, plist_new_string("ArchiveProbe"))));
                }),
         allowed,
         {}},
        {"class description without $classes",
         "is not a class description",
         edited(good,
                [](plist_t r) {
                    // Has "$classname" but no "$classes" chain, which is still not accepted as a
                    // class description.
                    plist_t cls = plist_new_dict();
                    plist_dict_set_item(cls, "$classname", plist_new_string("ArchiveProbe"));
                    plist_dict_set_item(objectOfClass(r, "ArchiveProbe"), "$class", plist_new_uid(append(r, cls)));
                }),
         allowed,
         {}},
        {"object without $class",
         "object has no class",
         edited(good, [](plist_t r) { plist_dict_remove_item(objectOfClass(r, "ArchiveProbe"), "$class"); }),
         allowed,
         {}},
        {"text where an object reference belongs",
         "is not an object reference",
         probeWith("anything", plist_new_string("inline")),
         allowed,
         {}},
        {"text where an integer belongs", "is not an integer", probeWith("count", plist_new_string("7")), allowed, {}},
        {"text that is not UTF-8", "not valid UTF-8", withLatin1Text, allowed, {}},
        {"NS.objects that is not an array",
         "collection has no \"NS.objects\" array",
         edited(
             good,
             [](plist_t r) { plist_dict_set_item(objectOfClass(r, "NSArray"), "NS.objects", plist_new_string("x")); }),
         allowed,
         {}},
        {"ordered set missing a member's number",
         "ordered set's members are not numbered 0 to 1",
         orderedSetWith([](plist_t set) { plist_dict_remove_item(set, "NS.object.1"); }),
         setsAllowed,
         {}},
        {"ordered set member that is not a reference",
         "ordered set's \"NS.object.0\" holds a value that is not an object reference",
         orderedSetWith([](plist_t set) { plist_dict_set_item(set, "NS.object.0", plist_new_string("inline")); }),
         setsAllowed,
         {}},
        {"ordered set member that is $null",
         "ordered set's \"NS.object.2\" holds a missing object",
         orderedSetWith([](plist_t set) { plist_dict_set_item(set, "NS.object.2", plist_new_uid(0)); }),
         setsAllowed,
         {}},
        {"ordered set key that holds a NUL", "a dictionary key holds a NUL character", nulKey, setsAllowed, {}},
        {"ordered set in both layouts",
         "ordered set has both \"NS.objects\" and \"NS.object.<i>\" keys",
         orderedSetWith([](plist_t set) { plist_dict_set_item(set, "NS.objects", plist_new_array()); }),
         setsAllowed,
         {}},
        {"ordered set member outside the allowed set",
         "value of class 'NSNumber' is not allowed",
         archive(ArrayOfSets()),
         {"NSArray", "NSOrderedSet", "NSString"},
         {}},
        {"number where only texts are allowed", "value of class 'NSNumber' is not allowed", numberAsText, allowed, {}},
        {"class outside the allowed set",
         "value of class 'ArchiveProbe' is not allowed",
         good,
         {"NSArray", "NSNumber", "NSString"},
         {}},
        {"nested class outside the allowed set",
         "value of class 'NSArray' is not allowed",
         good,
         {"ArchiveProbe", "NSString"},
         {}},
        {"registered class without secure coding",
         "does not support secure coding",
         insecureBytes,
         {"InsecureProbe"},
         {}},
        {"over the size limit", "over the limit", good, allowed, small},
        {"nested too deeply", "objects are nested deeper than", archive(nested(80)), {"NSArray", "NSNumber"}, {}},
    };
    // With a limit of 10, an array of 50 numbers has too many objects; each number is its own
    // entry.
    ArchiveLimits fewObjects;
    fewObjects.maxObjects = 10;
    std::vector<ObjectPtr> numbers;
    for (int i = 0; i < 50; ++i) numbers.push_back(num(i));
    cases.push_back(
        {"too many objects", "too many objects", archive(Array::make(numbers)), {"NSArray", "NSNumber"}, fewObjects});

    archivetest::expectRefused(cases);
}

TEST(KeyedArchive, SubclassOfAnAllowedClassIsAllowed) {
    auto child = std::make_shared<ArchiveProbeChild>();
    child->text = String::make("c");
    // Only ArchiveProbe is allowed, yet the child decodes, and it keeps its own class rather than
    // being cut down to the parent.
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses({"ArchiveProbe", "NSString"}, archive(child));
    ASSERT_TRUE(decoded.ok()) << decoded.error()->description();
    EXPECT_EQ(decoded.value()->className(), "ArchiveProbeChild");
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClass("NSArray", archive(MutableArray::make())).ok());
    // But not the other way round.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass("NSMutableArray", archive(Array::make())).ok());
}

TEST(KeyedArchive, FailureInsideInitWithCoderRefusesTheArchive) {
    auto probe = std::make_shared<ArchiveProbe>();
    probe->failOnDecode = true;
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClass("ArchiveProbe", archive(probe));
    ASSERT_FALSE(decoded.ok());
    // The error passed to failWithError reaches the caller with its own domain, not one of the
    // unarchiver's own errors.
    EXPECT_EQ(decoded.error()->domain(), "ProbeDomain");
}

// Shared plist values expand at every use; a small file must not become a huge tree or a hang.
TEST(KeyedArchive, ExpandingSharedValuesIsBounded) {
    // Builds a binary property list by hand, because the archiver never writes entries that share
    // children this way.
    std::vector<std::uint8_t> bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint8_t> offsets;
    const int levels = 40;
    // Entry i names index i+1 twice, so every level shares one child and full expansion would
    // double at every level. Offsets stay one byte: 8 + 40 × 3 + 2 = 130 is where the offset table
    // starts, and the file ends at 203.
    for (int i = 0; i < levels; ++i) {
        offsets.push_back(static_cast<std::uint8_t>(bytes.size()));
        bytes.insert(bytes.end(), {0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
    }
    offsets.push_back(static_cast<std::uint8_t>(bytes.size()));
    bytes.insert(bytes.end(), {0x10, 0x01});
    std::uint8_t table = static_cast<std::uint8_t>(bytes.size());
    bytes.insert(bytes.end(), offsets.begin(), offsets.end());
    // The trailer holds one-byte sizes at 6 and 7, the entry count 41 at 15 and the position of
    // the offset table at 31.
    std::vector<std::uint8_t> trailer(32, 0);
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = levels + 1;
    trailer[31] = table;
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    auto result = KeyedUnarchiver::unarchivedObjectOfClass("NSArray", bytes);
    ASSERT_FALSE(result.ok());
    // Refused as corrupt instead of expanded, which with 40 levels would mean about 2^40 leaves.
    EXPECT_EQ(result.error()->code(), CocoaError::CoderReadCorrupt);
}

}  // namespace
