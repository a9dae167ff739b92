/*
 * Builds a keyed archive as a binary property list by flattening an object graph into a "$objects"
 * array. Each object takes one slot and is referred to by its index as a UID; slot 0 holds the
 * string "$null". reference() assigns slots, sharing them by object identity, strings by text and
 * class descriptions by class name. Value classes get fixed layouts in encodeValueClass; other
 * classes write themselves through encodeWithCoder into the dictionary on top of frames_, or into
 * top_ outside any object. After a failure is recorded, every encode call returns without writing,
 * and encodedData() works once, handing all nodes to the root list.
 */
#include "Foundation/KeyedArchiver.h"

#include <plist/plist.h>

#include <cstdlib>

#include "Foundation/OrderedSet.h"
#include "Foundation/StringUtilities.h"
#include "Foundation/URL.h"

namespace foundation {

namespace {
// Caps depth_, which counts the non-string objects currently being encoded one inside another.
// Reaching the cap fails the archive instead of recursing further.
constexpr std::size_t kMaxEncodingDepth = 512;  // a deeper graph would only overflow the stack

plist_t P(void* n) { return static_cast<plist_t>(n); }

// Keys of the archive's own ("$class") are set apart from the caller's by a second "$".
std::string escapedKey(std::string_view key) {
    std::string k(key);
    // "$class" becomes "$$class", while "a$" is left unchanged. This way a caller's key can never
    // replace the archive's own "$class" entry.
    if (!k.empty() && k[0] == '$') k.insert(k.begin(), '$');
    return k;
}
}  // namespace

Result<std::vector<std::uint8_t>> KeyedArchiver::archivedDataWithRootObject(const ObjectPtr& root,
                                                                            bool requiringSecureCoding) {
    KeyedArchiver archiver(requiringSecureCoding);
    // Any failure during encoding is reported by encodedData() rather than here.
    archiver.encodeObject(root, "root");
    return archiver.encodedData();
}

KeyedArchiver::KeyedArchiver(bool requiringSecureCoding) : secure_(requiringSecureCoding), top_(plist_new_dict()) {
    // Because slot 0 is "$null", both a null object and a failed reference come back as UID 0.
    objects_.push_back(plist_new_string("$null"));
}

KeyedArchiver::~KeyedArchiver() {
    // Once encodedData() has run, top_ is null and objects_ is empty because the root list owns
    // those nodes. Only an unfinished or failed archive frees them here.
    if (top_) plist_free(P(top_));
    for (Node n : objects_)
        if (n) plist_free(P(n));
}

void KeyedArchiver::setValue(std::string_view key, Node value) {
    // During encodeRecord the top frame is the object being written; outside any object, keys go
    // to top_.
    Node target = frames_.empty() ? top_ : frames_.back();
    plist_dict_set_item(P(target), escapedKey(key).c_str(), P(value));
}

void KeyedArchiver::encodeObject(const ObjectPtr& obj, std::string_view key) {
    if (finished_ || failed()) return;
    // A missing object is a reference to "$null", so that readers see the key.
    std::uint64_t uid = reference(obj);
    // On failure nothing is written for the key.
    if (!failed()) setValue(key, plist_new_uid(uid));
}

void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) {
    if (finished_ || failed()) return;
    setValue(key, plist_new_uint(static_cast<std::uint64_t>(value)));  // written as signed 64-bit
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) {
    if (finished_ || failed()) return;
    setValue(key, plist_new_bool(value));
}

void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    if (finished_ || failed()) return;
    setValue(key, plist_new_real(value));
}

std::uint64_t KeyedArchiver::addObject(Node node) {
    objects_.push_back(node);
    // The new slot's index becomes its UID; because "$null" sits at 0, the first object added gets
    // 1.
    return objects_.size() - 1;
}

std::uint64_t KeyedArchiver::stringReference(const std::string& text) {
    // Equal texts share one slot, so a repeated string costs a single entry.
    if (auto it = strings_.find(text); it != strings_.end()) return it->second;
    // The property-list writer takes UTF-8 up to the first NUL; anything else would come out changed.
    if (text.find('\0') != std::string::npos || !isValidUTF8(text)) {
        failWithError(invalidValueError("text is not valid UTF-8 or holds a NUL character"));
        // UID 0 points at "$null". Since the archive is now failed, encodedData() returns the
        // error instead of writing that reference.
        return 0;
    }
    std::uint64_t uid = addObject(plist_new_string(text.c_str()));
    strings_.emplace(text, uid);
    return uid;
}

std::uint64_t KeyedArchiver::classReference(std::string_view className) {
    if (auto it = classes_.find(className); it != classes_.end()) return it->second;
    // The registry's chain becomes the "$classes" list; an empty chain means the class is unknown.
    auto chain = ClassRegistry::shared().chain(className);
    if (chain.empty()) {
        failWithError(invalidValueError("class '" + std::string(className) + "' is not registered"));
        return 0;
    }
    plist_t cls = plist_new_dict();
    plist_t names = plist_new_array();
    for (const auto& c : chain) plist_array_append_item(names, plist_new_string(c.c_str()));
    plist_dict_set_item(cls, "$classes", names);
    plist_dict_set_item(cls, "$classname", plist_new_string(std::string(className).c_str()));
    std::uint64_t uid = addObject(cls);
    classes_.emplace(std::string(className), uid);
    return uid;
}

std::uint64_t KeyedArchiver::reference(const ObjectPtr& obj) {
    if (!obj) return 0;
    // The same object reached twice gets the same slot, so shared objects stay shared in the
    // archive.
    if (auto it = references_.find(obj.get()); it != references_.end()) return it->second;
    // Strings are matched by text, not by pointer, and do not add to depth_.
    if (auto s = std::dynamic_pointer_cast<String>(obj)) return stringReference(s->value());
    if (depth_ >= kMaxEncodingDepth) {
        failWithError(invalidValueError("object graph nested too deeply"));
        return 0;
    }
    ++depth_;
    // The slot is taken before the contents are written, so an object that contains itself
    // refers to its own slot instead of recursing forever.
    std::uint64_t uid = addObject(nullptr);
    references_.emplace(obj.get(), uid);
    // references_ is keyed by raw address, so holding the object stops a later object from reusing
    // that address and being mistaken for it.
    keepAlive_.push_back(obj);
    bool handled = false;
    Node node = encodeValueClass(obj, handled);
    if (!handled) node = encodeRecord(obj);
    // A failed record returns no node, so the slot gets a "$null" string and the array is left
    // without holes.
    objects_[uid] = node ? node : plist_new_string("$null");
    --depth_;
    return uid;
}

KeyedArchiver::Node KeyedArchiver::encodeValueClass(const ObjectPtr& obj, bool& handled) {
    // Every branch but the last keeps this; only an unknown class resets it.
    handled = true;
    if (auto n = std::dynamic_pointer_cast<Number>(obj)) {
        // Each alternative of the number's storage is mapped: bool to a boolean, double to a real,
        // and every other type to a 64-bit integer through the unsigned cast.
        return std::visit(
            [](auto v) -> plist_t {
                using V = decltype(v);
                if constexpr (std::is_same_v<V, bool>) return plist_new_bool(v);
                else if constexpr (std::is_same_v<V, double>) return plist_new_real(v);
                else return plist_new_uint(static_cast<std::uint64_t>(v));
            },
            n->storage());
    }
    // Data is written as a raw data node and gets no "$class" entry.
    if (auto d = std::dynamic_pointer_cast<Data>(obj))
        return plist_new_data(reinterpret_cast<const char*>(d->bytes().data()), d->bytes().size());

    plist_t dict = plist_new_dict();
    if (auto a = std::dynamic_pointer_cast<Array>(obj)) {
        plist_t items = plist_new_array();
        for (const auto& item : a->items()) plist_array_append_item(items, plist_new_uid(reference(item)));
        plist_dict_set_item(dict, "NS.objects", items);
    } else if (auto o = std::dynamic_pointer_cast<OrderedSet>(obj)) {
        // The platform's layout: one key per member, in order, and no count.
        const auto& items = o->items();
        // With two members the keys are the prefix followed by "0" and by "1".
        for (std::size_t i = 0; i < items.size(); ++i)
            plist_dict_set_item(dict, (std::string(kOrderedSetMemberPrefix) + std::to_string(i)).c_str(),
                                plist_new_uid(reference(items[i])));
    } else if (auto m = std::dynamic_pointer_cast<Dictionary>(obj)) {
        plist_t keys = plist_new_array();
        plist_t values = plist_new_array();
        for (const auto& [k, v] : m->entries()) {
            // Keys and values go into parallel arrays, so the entry at index i in one matches
            // index i in the other.
            plist_array_append_item(keys, plist_new_uid(stringReference(k)));
            plist_array_append_item(values, plist_new_uid(reference(v)));
        }
        plist_dict_set_item(dict, "NS.keys", keys);
        plist_dict_set_item(dict, "NS.objects", values);
    } else if (auto t = std::dynamic_pointer_cast<Date>(obj)) {
        plist_dict_set_item(dict, "NS.time", plist_new_real(t->timeIntervalSinceReferenceDate()));
    } else if (std::dynamic_pointer_cast<Null>(obj)) {
        // Only the class says it.
    } else if (auto e = std::dynamic_pointer_cast<Error>(obj)) {
        plist_dict_set_item(dict, "NSCode", plist_new_uint(static_cast<std::uint64_t>(e->code())));
        plist_dict_set_item(dict, "NSDomain", plist_new_uid(stringReference(e->domain())));
        // The user info key is left out when there is none.
        if (e->userInfo()) plist_dict_set_item(dict, "NSUserInfo", plist_new_uid(reference(e->userInfo())));
    } else if (auto u = std::dynamic_pointer_cast<URL>(obj)) {
        // The base is always written; a missing base is UID 0, "$null".
        plist_dict_set_item(dict, "NS.base", plist_new_uid(reference(u->baseURL())));
        plist_dict_set_item(dict, "NS.relative", plist_new_uid(stringReference(u->relativeString())));
    } else {
        // The class is not a value class: the unused dictionary is freed and encodeRecord takes
        // over.
        plist_free(dict);
        handled = false;
        return nullptr;
    }
    plist_dict_set_item(dict, "$class", plist_new_uid(classReference(obj->className())));
    return dict;
}

KeyedArchiver::Node KeyedArchiver::encodeRecord(const ObjectPtr& obj) {
    std::string name(obj->className());
    const ClassInfo* info = ClassRegistry::shared().find(name);
    if (!info) {
        failWithError(invalidValueError("class '" + name + "' is not registered"));
        return nullptr;
    }
    if (secure_ && !info->supportsSecureCoding) {
        failWithError(invalidValueError("class '" + name + "' does not support secure coding"));
        return nullptr;
    }
    plist_t dict = plist_new_dict();
    // Keys written by encodeWithCoder land in dict. A nested record pushes and pops its own frame,
    // so this frame is on top again once the call returns.
    frames_.push_back(dict);
    obj->encodeWithCoder(*this);
    frames_.pop_back();
    // Set after the object's own keys; escapedKey keeps those keys from ever colliding with this
    // one.
    plist_dict_set_item(dict, "$class", plist_new_uid(classReference(name)));
    return dict;
}

Result<std::vector<std::uint8_t>> KeyedArchiver::encodedData() {
    // A second call gets an error because the nodes were handed over the first time.
    if (finished_) return invalidValueError("archive already finished");
    finished_ = true;
    // On failure the nodes stay with the archiver, and its destructor frees them.
    if (failed()) return error_;
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root, "$version", plist_new_uint(100000));
    // The root now owns top_. Nulling it keeps the destructor from freeing it a second time.
    plist_dict_set_item(root, "$top", P(top_));
    top_ = nullptr;
    plist_t objects = plist_new_array();
    for (Node n : objects_) plist_array_append_item(objects, P(n));
    // Cleared for the same reason: the array now owns every node.
    objects_.clear();
    plist_dict_set_item(root, "$objects", objects);
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    plist_free(root);
    // Writing the binary list yields no buffer, so an error is returned.
    if (!bytes) return invalidValueError("the property list could not be written");
    std::vector<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(bytes),
                                  reinterpret_cast<std::uint8_t*>(bytes) + length);
    // The bytes were copied into out, so the library's buffer is released with the library's own
    // free call.
    plist_to_bin_free(bytes);
    return out;
}

}  // namespace foundation
