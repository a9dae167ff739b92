/*
 * Reads a keyed archive into objects. open parses the bytes under the given limits, checks the
 * archive's outer dictionary and builds an unarchiver that owns the parsed tree. Each decode looks
 * its key up in the current record: the innermost Frame's dictionary, or "$top" when no Frame is
 * pushed. It follows the UID into "$objects" through decodeUID, which guards range, cycles, depth
 * and total work and caches results per UID and allowed set. decodeNode checks every class with
 * isAllowed before making an object, then builds it through a registered factory, which calls back
 * into this coder under a pushed Frame, or through decodeValueClass's built-in layouts. Any
 * problem goes through fail, and once failed() is true the decode methods return null, zero or
 * false.
 */
#include "Foundation/KeyedUnarchiver.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "Foundation/OrderedSet.h"
#include "Foundation/PropertyList.h"
#include "Foundation/StringUtilities.h"
#include "Foundation/URL.h"

namespace foundation {

namespace {
plist_t P(void* n) { return static_cast<plist_t>(n); }

// A key that starts with '$' gets a second '$', so a caller's "$x" is looked up as "$$x" and
// cannot reach the archive's own keys such as "$class"; an empty key is returned as it is.
std::string escapedKey(std::string_view key) {
    std::string k(key);
    if (!k.empty() && k[0] == '$') k.insert(k.begin(), '$');
    return k;
}

// The platform's own classes, which the archiver codes itself and which all support secure coding.
bool isValueClass(std::string_view name) {
    // Never destroyed: socket threads may still decode a call while the process exits.
    static const ClassNameSet& names = *new ClassNameSet{"NSString",
                                                         "NSMutableString",
                                                         "NSNumber",
                                                         "NSArray",
                                                         "NSMutableArray",
                                                         "NSDictionary",
                                                         "NSMutableDictionary",
                                                         "NSData",
                                                         "NSMutableData",
                                                         "NSDate",
                                                         "NSNull",
                                                         "NSError",
                                                         "NSURL",
                                                         "NSOrderedSet",
                                                         "NSMutableOrderedSet"};
    return names.count(name) != 0;
}

// Archives of other writers name these mutable classes; they decode as their immutable kin.
const bool kMutableValueClassesRegistered = [] {
    // Runs once during static initialization and adds each pair only when no class of that name is
    // registered yet, so an existing registration is kept.
    for (auto [name, super] : {std::pair{"NSMutableString", "NSString"}, std::pair{"NSMutableData", "NSData"}}) {
        if (ClassRegistry::shared().find(name)) continue;
        ClassInfo info;
        info.name = name;
        info.superName = super;
        ClassRegistry::shared().add(std::move(info));
    }
    return true;
}();

// Joins the names with ", " in the set's iteration order, for error messages only: {"A", "B"}
// gives "{A, B}", and an empty set gives "{}".
std::string listed(const ClassNameSet& classes) {
    std::string s;
    for (const auto& c : classes) s += (s.empty() ? "" : ", ") + c;
    return "{" + s + "}";
}

// Texts must be UTF-8 without NUL: the property-list writer could not write anything else back.
std::optional<std::string> textOf(plist_t node) {
    std::uint64_t length = 0;
    const char* p = plist_get_string_ptr(node, &length);
    // A node with no string pointer yields empty text, which passes both checks.
    std::string text = p ? std::string(p, length) : std::string();
    if (text.find('\0') != std::string::npos || !isValidUTF8(text)) return std::nullopt;
    return text;
}

// Used for an error's "NSUserInfo" in place of the caller's allowed set, so user info may hold
// these classes even when the caller allowed only "NSError".
const ClassNameSet& errorUserInfoClasses() {
    static const ClassNameSet set{"NSDictionary", "NSArray", "NSString", "NSNumber", "NSData",
                                  "NSDate",       "NSURL",   "NSError",  "NSNull"};
    return set;
}
}  // namespace

// The size is checked before parsing. After that come checks on the archive's shape: a dictionary
// root, "$archiver" equal to "NSKeyedArchiver", an unsigned "$version" whose value is not
// examined, a dictionary "$top", and a non-empty "$objects" array whose first entry is "$null".
Result<std::shared_ptr<KeyedUnarchiver>> KeyedUnarchiver::open(const std::uint8_t* bytes, std::size_t size,
                                                               const ArchiveLimits& limits,
                                                               bool requiringSecureCoding) {
    if (size > limits.maxInputBytes)
        return corruptArchiveError("archive of " + std::to_string(size) + " bytes is over the limit of " +
                                   std::to_string(limits.maxInputBytes) + " bytes");
    std::string problem;
    // release() hands the tree over as a raw pointer, so every later exit must free it: each
    // refusal does so through refuse, and on success the new unarchiver takes it over.
    plist_t root = PropertyList::parse(bytes, size, {limits.maxInputBytes, limits.maxObjects, limits.maxDepth}, problem,
                                       nullptr, true)
                       .release();
    if (!root) return corruptArchiveError("archive is not a sound binary property list: " + problem);
    auto refuse = [&](const char* why) -> ErrorPtr {
        plist_free(root);
        return corruptArchiveError(why);
    };
    if (plist_get_node_type(root) != PLIST_DICT) return refuse("archive is not a dictionary");
    plist_t archiver = plist_dict_get_item(root, "$archiver");
    if (!archiver || plist_get_node_type(archiver) != PLIST_STRING ||
        plist_string_val_compare(archiver, "NSKeyedArchiver") != 0)
        return refuse("archive has no \"$archiver\" of \"NSKeyedArchiver\"");
    plist_t version = plist_dict_get_item(root, "$version");
    if (!version || plist_get_node_type(version) != PLIST_UINT) return refuse("archive has no \"$version\"");
    plist_t top = plist_dict_get_item(root, "$top");
    if (!top || plist_get_node_type(top) != PLIST_DICT) return refuse("archive has no \"$top\"");
    plist_t objects = plist_dict_get_item(root, "$objects");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || plist_array_get_size(objects) == 0)
        return refuse("archive has no \"$objects\"");
    // Entry 0 has to be the "$null" marker because decodeUID treats UID 0 as nil and never reads
    // that entry.
    plist_t null = plist_array_get_item(objects, 0);
    if (plist_get_node_type(null) != PLIST_STRING || plist_string_val_compare(null, "$null") != 0)
        return refuse("archive's first object is not \"$null\"");
    // The constructor is private, so the object is made with new rather than make_shared. The
    // "$objects" count passed here is the bound that every UID is checked against.
    return std::shared_ptr<KeyedUnarchiver>(
        new KeyedUnarchiver(root, objects, top, plist_array_get_size(objects), limits, requiringSecureCoding));
}

// inProgress_ has one zeroed slot for each entry in "$objects", so any UID that passes the range
// check can be marked.
KeyedUnarchiver::KeyedUnarchiver(Node root, Node objects, Node top, std::size_t count, const ArchiveLimits& limits,
                                 bool secure)
    : root_(root),
      objects_(objects),
      top_(top),
      count_(count),
      limits_(limits),
      secure_(secure),
      inProgress_(count, 0) {}

// Releases the cached objects first, then frees the parsed tree that root_, objects_, top_ and
// every Frame point into.
KeyedUnarchiver::~KeyedUnarchiver() {
    decoded_.clear();
    plist_free(P(root_));
}

// Always decodes with secure coding required. A missing "root" key is an error. A "root" that
// decodes to nothing is still a success.
Result<ObjectPtr> KeyedUnarchiver::unarchivedObjectOfClasses(const ClassNameSet& allowed, const std::uint8_t* bytes,
                                                             std::size_t size, const ArchiveLimits& limits) {
    auto opened = open(bytes, size, limits, true);
    if (!opened) return opened.error();
    auto& coder = *opened.value();
    if (!coder.containsValueForKey("root")) return corruptArchiveError("archive has no root object");
    ObjectPtr root;
    try {
        root = coder.decodeObjectOfClasses("root", allowed);
    } catch (const std::exception& e) {
        coder.fail(std::string("decoding failed: ") + e.what());
    }
    if (coder.failed()) return coder.error();
    return root;
}

Result<ObjectPtr> KeyedUnarchiver::unarchivedObjectOfClasses(const ClassNameSet& allowed,
                                                             const std::vector<std::uint8_t>& bytes,
                                                             const ArchiveLimits& limits) {
    return unarchivedObjectOfClasses(allowed, bytes.data(), bytes.size(), limits);
}

Result<ObjectPtr> KeyedUnarchiver::unarchivedObjectOfClass(std::string_view className,
                                                           const std::vector<std::uint8_t>& bytes,
                                                           const ArchiveLimits& limits) {
    return unarchivedObjectOfClasses(ClassNameSet{std::string(className)}, bytes, limits);
}

// Turns secure coding off and allows "NSObject". isAllowed then accepts any registered class whose
// chain lists "NSObject", without looking at supportsSecureCoding.
Result<ObjectPtr> KeyedUnarchiver::unarchiveObjectWithData(const std::vector<std::uint8_t>& bytes,
                                                           const ArchiveLimits& limits) {
    auto opened = open(bytes.data(), bytes.size(), limits, false);
    if (!opened) return opened.error();
    auto& coder = *opened.value();
    if (!coder.containsValueForKey("root")) return corruptArchiveError("archive has no root object");
    ObjectPtr root;
    try {
        root = coder.decodeObjectOfClasses("root", ClassNameSet{"NSObject"});
    } catch (const std::exception& e) {
        coder.fail(std::string("decoding failed: ") + e.what());
    }
    if (coder.failed()) return coder.error();
    return root;
}

// Every decoding problem goes to the Coder's error as a corrupt-archive error carrying this
// detail.
void KeyedUnarchiver::fail(const std::string& detail) { failWithError(corruptArchiveError(detail)); }

// Returns a stored copy equal to the given set, so the reference outlives a caller's temporary,
// such as intern({}) or a set built inside unarchivedObjectOfClass. Equal sets share one address,
// which is part of decoded_'s key and is kept in Frame::allowed. The search is linear, and stored
// sets live until the unarchiver is destroyed.
const ClassNameSet& KeyedUnarchiver::intern(const ClassNameSet& classes) {
    for (const auto& s : sets_)
        if (*s == classes) return *s;
    sets_.push_back(std::make_unique<ClassNameSet>(classes));
    return *sets_.back();
}

KeyedUnarchiver::Node KeyedUnarchiver::valueForKey(std::string_view key) const {
    Node record = frames_.empty() ? top_ : frames_.back().record;
    return plist_dict_get_item(P(record), escapedKey(key).c_str());
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const { return valueForKey(key) != nullptr; }

ObjectPtr KeyedUnarchiver::decodeObjectForKey(std::string_view key) {
    if (failed()) return nullptr;
    // At the top level the empty set is used, so any object found there fails isAllowed. Inside a
    // factory the call inherits the allowed set of the object being built. A missing key still
    // gives nullptr without an error.
    const ClassNameSet& allowed = frames_.empty() ? intern({}) : *frames_.back().allowed;
    return decodeReference(key, valueForKey(key), allowed);
}

ObjectPtr KeyedUnarchiver::decodeObjectOfClasses(std::string_view key, const ClassNameSet& classes) {
    if (failed()) return nullptr;
    return decodeReference(key, valueForKey(key), intern(classes));
}

// A missing key gives nil without an error. A value that is not a UID fails. UID 0 comes back from
// decodeUID as nil.
ObjectPtr KeyedUnarchiver::decodeReference(std::string_view key, Node value, const ClassNameSet& allowed) {
    if (!value) return nullptr;
    if (plist_get_node_type(P(value)) != PLIST_UID) {
        fail("value for key '" + std::string(key) + "' is not an object reference");
        return nullptr;
    }
    std::uint64_t uid = 0;
    plist_get_uid_val(P(value), &uid);
    return decodeUID(uid, allowed);
}

// A missing key gives 0 and no error. Booleans read as 1 or 0. The cast reads the stored 64 bits
// as signed, so 0xFFFFFFFFFFFFFFFF becomes -1. Any other type fails.
std::int64_t KeyedUnarchiver::decodeInt64ForKey(std::string_view key) {
    Node value = failed() ? nullptr : valueForKey(key);
    if (!value) return 0;
    switch (plist_get_node_type(P(value))) {
        case PLIST_UINT: {
            std::uint64_t v = 0;
            plist_get_uint_val(P(value), &v);
            return static_cast<std::int64_t>(v);
        }
        case PLIST_BOOLEAN: return plist_bool_val_is_true(P(value)) ? 1 : 0;
        default: fail("value for key '" + std::string(key) + "' is not an integer"); return 0;
    }
}

// An unsigned integer is accepted too: 0 is false and any other value, such as 2, is true. A
// missing key gives false.
bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) {
    Node value = failed() ? nullptr : valueForKey(key);
    if (!value) return false;
    switch (plist_get_node_type(P(value))) {
        case PLIST_BOOLEAN: return plist_bool_val_is_true(P(value));
        case PLIST_UINT: return plist_uint_val_compare(P(value), 0) != 0;
        default: fail("value for key '" + std::string(key) + "' is not a Boolean"); return false;
    }
}

// An integer goes through int64_t before double, so a stored all-ones value gives -1.0 rather than
// about 1.8e19.
double KeyedUnarchiver::decodeDoubleForKey(std::string_view key) {
    Node value = failed() ? nullptr : valueForKey(key);
    if (!value) return 0;
    switch (plist_get_node_type(P(value))) {
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(P(value), &v);
            return v;
        }
        case PLIST_UINT: {
            std::uint64_t v = 0;
            plist_get_uint_val(P(value), &v);
            return static_cast<double>(static_cast<std::int64_t>(v));
        }
        default: fail("value for key '" + std::string(key) + "' is not a number"); return 0;
    }
}

// The checks run in this order: nil, range, cycle, cache, depth, work. A cached object is returned
// even at full depth, and work_ counts only uncached decodes. For example, with maxObjects 1000
// the 4001st uncached decode fails. The cache key includes the allowed set, because the same UID
// can pass under one set and fail under another.
ObjectPtr KeyedUnarchiver::decodeUID(std::uint64_t uid, const ClassNameSet& allowed) {
    if (failed() || uid == 0) return nullptr;
    if (uid >= count_) {
        fail("object reference " + std::to_string(uid) + " is out of range");
        return nullptr;
    }
    // An object reached again while its own decode is still in progress, directly or through its
    // members, fails the archive instead of recursing without end.
    if (inProgress_[uid]) {
        fail("object " + std::to_string(uid) + " contains itself");
        return nullptr;
    }
    auto cacheKey = std::make_pair(uid, &allowed);
    if (auto it = decoded_.find(cacheKey); it != decoded_.end()) return it->second;
    if (nesting_ >= limits_.maxDepth) {
        fail("objects are nested deeper than " + std::to_string(limits_.maxDepth));
        return nullptr;
    }
    // Each object is decoded once per set of allowed classes; this bounds the rest.
    if (++work_ > 4 * limits_.maxObjects) {
        fail("archive holds more than " + std::to_string(limits_.maxObjects) + " objects");
        return nullptr;
    }
    inProgress_[uid] = 1;
    ++nesting_;
    // The cast keeps the value because uid is below count_, which came from the array's 32-bit
    // size.
    ObjectPtr obj = decodeNode(plist_array_get_item(P(objects_), static_cast<std::uint32_t>(uid)), allowed);
    --nesting_;
    inProgress_[uid] = 0;
    // A failed result is not cached. After a failure, every later call returns early anyway.
    if (failed()) return nullptr;
    decoded_.emplace(cacheKey, obj);
    return obj;
}

// Three checks in order. First, the class must be registered, so an unknown name fails before the
// allowed set is consulted. Second, some class in its registered chain must be allowed, so
// allowing "NSArray" admits any class whose chain lists "NSArray". Third, with secure coding
// required, a class outside the value classes must be registered with supportsSecureCoding.
bool KeyedUnarchiver::isAllowed(const std::string& className, const ClassNameSet& allowed) {
    auto chain = ClassRegistry::shared().chain(className);
    if (chain.empty()) {
        fail("cannot decode object of unknown class '" + className + "'");
        return false;
    }
    bool found = false;
    for (const auto& c : chain) found = found || allowed.count(c) != 0;
    if (!found) {
        fail("value of class '" + className + "' is not allowed; allowed classes are " + listed(allowed));
        return false;
    }
    if (secure_ && !isValueClass(className)) {
        const ClassInfo* info = ClassRegistry::shared().find(className);
        if (!info || !info->supportsSecureCoding) {
            fail("class '" + className + "' does not support secure coding");
            return false;
        }
    }
    return true;
}

// Plain property-list values stand for fixed classes when checked: a string is "NSString";
// integers, reals and Booleans are "NSNumber"; raw data is "NSData". A dictionary is an object
// record whose "$class" UID names a class description. Arrays, dates, UIDs and other types fail.
ObjectPtr KeyedUnarchiver::decodeNode(Node n, const ClassNameSet& allowed) {
    plist_t node = P(n);
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            if (!isAllowed("NSString", allowed)) return nullptr;
            auto text = textOf(node);
            if (!text) {
                fail("text is not valid UTF-8");
                return nullptr;
            }
            return String::make(std::move(*text));
        }
        case PLIST_UINT: {
            if (!isAllowed("NSNumber", allowed)) return nullptr;
            std::uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return Number::make(static_cast<std::int64_t>(v));
        }
        case PLIST_REAL: {
            if (!isAllowed("NSNumber", allowed)) return nullptr;
            double v = 0;
            plist_get_real_val(node, &v);
            return Number::make(v);
        }
        case PLIST_BOOLEAN:
            if (!isAllowed("NSNumber", allowed)) return nullptr;
            return Number::make(plist_bool_val_is_true(node) != 0);
        case PLIST_DATA: {
            if (!isAllowed("NSData", allowed)) return nullptr;
            std::uint64_t length = 0;
            auto* bytes = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
            // A null data pointer yields empty data rather than an error.
            return Data::make(bytes ? std::vector<std::uint8_t>(bytes, bytes + length) : std::vector<std::uint8_t>{});
        }
        case PLIST_DICT: {
            plist_t cls = plist_dict_get_item(node, "$class");
            if (!cls || plist_get_node_type(cls) != PLIST_UID) {
                fail("object has no class");
                return nullptr;
            }
            std::uint64_t uid = 0;
            plist_get_uid_val(cls, &uid);
            const ClassDescription& description = classDescription(uid);
            if (!description.valid) {
                fail("object's class reference " + std::to_string(uid) + " is not a class description");
                return nullptr;
            }
            std::string name = description.name;  // the map may grow while decoding
            if (!isAllowed(name, allowed)) return nullptr;
            return decodeInstance(node, name, allowed);
        }
        default: fail("object of an unexpected property-list type"); return nullptr;
    }
}

// Results are cached per UID, invalid ones included. A description is valid only when the UID lies
// between 1 and count_ - 1 and the entry is a dictionary. That dictionary needs a string
// "$classname" that is valid UTF-8 and non-empty, and a "$classes" array of strings. "$classes" is
// only type-checked: the chain used for allowed checks comes from ClassRegistry, not from the
// archive.
const KeyedUnarchiver::ClassDescription& KeyedUnarchiver::classDescription(std::uint64_t uid) {
    if (auto it = classDescriptions_.find(uid); it != classDescriptions_.end()) return it->second;
    ClassDescription d;
    plist_t node =
        uid > 0 && uid < count_ ? plist_array_get_item(P(objects_), static_cast<std::uint32_t>(uid)) : nullptr;
    if (node && plist_get_node_type(node) == PLIST_DICT) {
        plist_t name = plist_dict_get_item(node, "$classname");
        plist_t chain = plist_dict_get_item(node, "$classes");
        bool ok =
            name && plist_get_node_type(name) == PLIST_STRING && chain && plist_get_node_type(chain) == PLIST_ARRAY;
        for (std::uint32_t i = 0; ok && i < plist_array_get_size(chain); ++i)
            ok = plist_get_node_type(plist_array_get_item(chain, i)) == PLIST_STRING;
        if (ok) {
            d.name = textOf(name).value_or("");
            d.valid = !d.name.empty();
        }
    }
    return classDescriptions_.emplace(uid, std::move(d)).first->second;
}

// A registered factory takes precedence over the built-in layouts. The pushed Frame makes the
// factory's decode calls read this record with the same allowed set. An object the factory returns
// is discarded if anything failed meanwhile.
ObjectPtr KeyedUnarchiver::decodeInstance(Node dict, const std::string& className, const ClassNameSet& allowed) {
    const ClassInfo* info = ClassRegistry::shared().find(className);
    if (info && info->makeWithCoder) {
        auto factory = info->makeWithCoder;
        frames_.push_back(Frame{dict, &allowed});
        ObjectPtr obj = factory(*this);
        frames_.pop_back();
        return failed() ? nullptr : obj;
    }
    bool handled = false;
    ObjectPtr obj = decodeValueClass(dict, className, allowed, handled);
    if (!handled) fail("class '" + className + "' cannot be decoded");
    return failed() ? nullptr : obj;
}

// Success is reported through ok because an empty vector is also a valid result. On any failure
// the vector comes back empty and ok stays false.
std::vector<ObjectPtr> KeyedUnarchiver::decodeReferenceArray(Node dict, const char* key, const ClassNameSet& allowed,
                                                             bool& ok) {
    std::vector<ObjectPtr> items;
    ok = false;
    plist_t list = plist_dict_get_item(P(dict), key);
    if (!list || plist_get_node_type(list) != PLIST_ARRAY) {
        fail(std::string("collection has no \"") + key + "\" array");
        return items;
    }
    std::uint32_t n = plist_array_get_size(list);
    items.reserve(n);
    const std::string where = std::string("\"") + key + "\"";
    for (std::uint32_t i = 0; i < n; ++i) {
        ObjectPtr item = decodeMember(plist_array_get_item(list, i), where, allowed);
        if (!item) return {};
        items.push_back(std::move(item));
    }
    ok = true;
    return items;
}

// UID 0 decodes to nil and is refused here. For example, a UID 0 inside "NS.objects" fails with
// the message '"NS.objects" holds a missing object'.
ObjectPtr KeyedUnarchiver::decodeMember(Node ref, const std::string& where, const ClassNameSet& allowed) {
    if (plist_get_node_type(P(ref)) != PLIST_UID) {
        fail(where + " holds a value that is not an object reference");
        return nullptr;
    }
    std::uint64_t uid = 0;
    plist_get_uid_val(P(ref), &uid);
    ObjectPtr item = decodeUID(uid, allowed);
    if (failed()) return nullptr;
    // A collection cannot hold nil.
    if (!item) fail(where + " holds a missing object");
    return item;
}

// The first pass counts every key that begins with the prefix. The second pass then requires the
// prefix followed by each of 0 to count - 1. For example, a key of the prefix followed by "x"
// raises the count to 2 while the prefix with "1" is absent, so the set fails. Gaps and extra keys
// are refused the same way.
std::vector<ObjectPtr> KeyedUnarchiver::decodeOrderedSetMembers(Node dict, const ClassNameSet& allowed, bool& ok) {
    ok = false;
    const std::string prefix = kOrderedSetMemberPrefix;
    std::size_t count = 0;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(P(dict), &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(P(dict), it, &key, &value);
        if (!key) break;
        if (std::strncmp(key, prefix.c_str(), prefix.size()) == 0) ++count;
        std::free(key);
    }
    std::free(it);
    // Earlier versions of this program wrote the members as one "NS.objects" array.
    if (plist_dict_get_item(P(dict), "NS.objects")) {
        // A record that holds both layouts is refused rather than having one layout chosen.
        if (count != 0) {
            fail("ordered set has both \"NS.objects\" and \"NS.object.<i>\" keys");
            return {};
        }
        return decodeReferenceArray(dict, "NS.objects", allowed, ok);
    }
    std::vector<ObjectPtr> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string key = prefix + std::to_string(i);
        plist_t ref = plist_dict_get_item(P(dict), key.c_str());
        if (!ref) {
            fail("ordered set's members are not numbered 0 to " + std::to_string(count - 1));
            return {};
        }
        ObjectPtr item = decodeMember(ref, "ordered set's \"" + key + "\"", allowed);
        if (!item) return {};
        items.push_back(std::move(item));
    }
    ok = true;
    return items;
}

// The class's registered chain, not the archive's "$classes", picks the layout, and the first
// branch whose class is in the chain wins. Each branch checks its mutable class to choose the
// mutable type.
ObjectPtr KeyedUnarchiver::decodeValueClass(Node dict, const std::string& className, const ClassNameSet& allowed,
                                            bool& handled) {
    handled = true;
    auto chain = ClassRegistry::shared().chain(className);
    auto inChain = [&](std::string_view c) {
        for (const auto& name : chain)
            if (name == c) return true;
        return false;
    };
    plist_t node = P(dict);
    bool ok = false;
    if (inChain("NSArray")) {
        auto items = decodeReferenceArray(dict, "NS.objects", allowed, ok);
        if (!ok) return nullptr;
        if (inChain("NSMutableArray")) return MutableArray::make(std::move(items));
        return Array::make(std::move(items));
    }
    if (inChain("NSOrderedSet")) {
        auto items = decodeOrderedSetMembers(dict, allowed, ok);
        if (!ok) return nullptr;
        if (inChain("NSMutableOrderedSet")) return MutableOrderedSet::make(items);
        return OrderedSet::make(items);
    }
    if (inChain("NSDictionary")) {
        // Keys and values are decoded under the dictionary's own allowed set. Each key must decode
        // to text. A repeated key keeps the value of its last occurrence.
        auto keys = decodeReferenceArray(dict, "NS.keys", allowed, ok);
        if (!ok) return nullptr;
        auto values = decodeReferenceArray(dict, "NS.objects", allowed, ok);
        if (!ok) return nullptr;
        if (keys.size() != values.size()) {
            fail("dictionary has " + std::to_string(keys.size()) + " keys for " + std::to_string(values.size()) +
                 " values");
            return nullptr;
        }
        Dictionary::Map entries;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            auto key = stringValue(keys[i]);
            if (!key) {
                fail("dictionary key of class '" + std::string(keys[i]->className()) + "' is not a text");
                return nullptr;
            }
            entries[*key] = values[i];
        }
        if (inChain("NSMutableDictionary")) return MutableDictionary::make(std::move(entries));
        return Dictionary::make(std::move(entries));
    }
    if (inChain("NSString")) {
        plist_t text = plist_dict_get_item(node, "NS.string");
        if (!text || plist_get_node_type(text) != PLIST_STRING) {
            fail("text object has no \"NS.string\"");
            return nullptr;
        }
        auto value = textOf(text);
        if (!value) {
            fail("text is not valid UTF-8");
            return nullptr;
        }
        return String::make(std::move(*value));
    }
    if (inChain("NSData")) {
        plist_t data = plist_dict_get_item(node, "NS.data");
        if (!data || plist_get_node_type(data) != PLIST_DATA) {
            fail("data object has no \"NS.data\"");
            return nullptr;
        }
        std::uint64_t length = 0;
        auto* bytes = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(data, &length));
        return Data::make(bytes ? std::vector<std::uint8_t>(bytes, bytes + length) : std::vector<std::uint8_t>{});
    }
    if (inChain("NSDate")) {
        plist_t time = plist_dict_get_item(node, "NS.time");
        // "NS.time" may be a real or an unsigned integer. The Frame makes decodeDoubleForKey read
        // this record, so an integer time goes through the same signed conversion.
        if (!time || (plist_get_node_type(time) != PLIST_REAL && plist_get_node_type(time) != PLIST_UINT)) {
            fail("date has no \"NS.time\"");
            return nullptr;
        }
        frames_.push_back(Frame{dict, &allowed});
        double seconds = decodeDoubleForKey("NS.time");
        frames_.pop_back();
        return std::make_shared<Date>(seconds);
    }
    // The record's contents are ignored, and the shared null object is returned.
    if (inChain("NSNull")) return Null::null();
    if (inChain("NSError")) {
        // The domain must be text. A missing "NSCode" gives 0. A missing user info is allowed, but
        // a user info that is not a dictionary fails.
        frames_.push_back(Frame{dict, &allowed});
        auto domain = decodeObjectOfClass<String>("NSDomain");
        std::int64_t code = decodeInt64ForKey("NSCode");
        ObjectPtr info = decodeObjectOfClasses("NSUserInfo", errorUserInfoClasses());
        frames_.pop_back();
        // Checked before the domain so that an earlier decoding error is the one reported.
        if (failed()) return nullptr;
        if (!domain) {
            fail("error has no domain");
            return nullptr;
        }
        auto userInfo = as<Dictionary>(info);
        if (info && !userInfo) {
            fail("error's user info is not a dictionary");
            return nullptr;
        }
        return Error::make(domain->value(), code, userInfo);
    }
    if (inChain("NSURL")) {
        // The base is optional and must be a URL if present. The relative text is required, and a
        // text that URLWithString rejects fails the archive.
        frames_.push_back(Frame{dict, &allowed});
        ObjectPtr base = decodeObjectOfClass("NS.base", "NSURL");
        auto relative = decodeObjectOfClass<String>("NS.relative");
        frames_.pop_back();
        if (failed()) return nullptr;
        URLPtr url = relative ? URL::URLWithString(relative->value(), as<URL>(base)) : nullptr;
        if (!url) fail("URL has no valid \"NS.relative\"");
        return url;
    }
    // Tells decodeInstance that no built-in layout matched, so it reports the class as impossible
    // to decode.
    handled = false;
    return nullptr;
}

}  // namespace foundation
