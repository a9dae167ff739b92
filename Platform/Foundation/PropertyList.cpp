/*
 * Converts between property-list bytes and value objects through libplist. parse is the gate for
 * every read. A binary list is checked by PropertyListShape before the parser runs, and an XML
 * list is parsed first, then measured by outOfBounds and torn down by freeIteratively if refused.
 * read turns the accepted tree into objects with fromNode and reports any refusal as a
 * corrupt-format error; write builds a tree with toNode and serializes it. Every tree is owned by
 * PropertyListNode.
 */
#include "Foundation/PropertyList.h"
#include "Foundation/PropertyListShape.h"

#include <plist/plist.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "Foundation/FileManager.h"

namespace foundation {

namespace {

using PlistPtr = PropertyListNode;

// The read-side error: a Cocoa read-corrupt code whose description ends with the reason, e.g.
// "(nesting too deep)".
ErrorPtr corrupt(const std::string& why) {
    auto info = MutableDictionary::make();
    info->setObject(
        String::make("The data couldn\u2019t be read because it isn\u2019t in the correct format. (" + why + ")"),
        std::string(kLocalizedDescriptionKey));
    return Error::make(std::string(kCocoaErrorDomain), CocoaError::PropertyListReadCorrupt, info);
}

// The write-side counterpart, carrying the write-invalid code.
ErrorPtr invalid(const std::string& why) {
    auto info = MutableDictionary::make();
    info->setObject(String::make("Property list invalid for format (" + why + ")"),
                    std::string(kLocalizedDescriptionKey));
    return Error::make(std::string(kCocoaErrorDomain), CocoaError::PropertyListWriteInvalid, info);
}

// Recursive, one level per call; the root is depth 0, so depths 0 through kMaxDepth are accepted.
// The first failure sets `why`, and the null result passes up unchanged through every enclosing
// container.
ObjectPtr fromNode(plist_t node, int depth, std::string& why) {
    if (depth > PropertyList::kMaxDepth) {
        why = "nesting too deep";
        return nullptr;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Number::make(b != 0);
        }
        case PLIST_UINT: {
            // libplist keeps signed values in the unsigned slot; a value past the signed range is
            // almost always a negative number.
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return Number::make(static_cast<std::int64_t>(v));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Number::make(d);
        }
        case PLIST_STRING: {
            // With its length: the copying reader aborts the process on a UTF-16 text that holds a NUL.
            std::uint64_t length = 0;
            const char* p = plist_get_string_ptr(node, &length);
            // A null pointer gives an empty text.
            return String::make(p ? std::string(p, length) : std::string());
        }
        case PLIST_KEY: {
            char* s = nullptr;
            plist_get_key_val(node, &s);
            std::string text = s ? s : "";
            // plist_get_key_val hands back a copy, freed once it is in `text`.
            std::free(s);
            return String::make(std::move(text));
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(d),
                                            reinterpret_cast<std::uint8_t*>(d) + (d ? len : 0));
            std::free(d);
            return Data::make(std::move(bytes));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Seconds plus microseconds as one double, e.g. sec 10 and usec 500000 give 10.5, the
            // same reference-date seconds toNode writes.
            return std::make_shared<Date>(static_cast<double>(sec) + static_cast<double>(usec) / 1e6);
        }
        case PLIST_UID: {
            uint64_t v = 0;
            plist_get_uid_val(node, &v);
            return Dictionary::make({{"CF$UID", Number::make(v)}});
        }
        case PLIST_ARRAY: {
            std::vector<ObjectPtr> items;
            uint32_t n = plist_array_get_size(node);
            items.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                auto item = fromNode(plist_array_get_item(node, i), depth + 1, why);
                // One bad item refuses the whole array.
                if (!item) return nullptr;
                items.push_back(std::move(item));
            }
            return Array::make(std::move(items));
        }
        case PLIST_DICT: {
            Dictionary::Map entries;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                // A null key marks the end of the iteration; the key is copied and freed before
                // the value is looked at, and an entry without a value is skipped.
                if (!key) break;
                std::string k = key;
                std::free(key);
                if (!value) continue;
                auto v = fromNode(value, depth + 1, why);
                if (!v) {
                    // The iterator is freed on this early return as well as after the loop.
                    std::free(it);
                    return nullptr;
                }
                // A key seen twice keeps the later value.
                entries[k] = std::move(v);
            }
            std::free(it);
            return Dictionary::make(std::move(entries));
        }
        default: why = "unknown node"; return nullptr;
    }
}

// Mirrors fromNode and returns a new tree owned by the caller. On a failed child, the partly built
// container is freed along with the children already attached.
plist_t toNode(const ObjectPtr& obj, int depth, std::string& why) {
    if (depth > PropertyList::kMaxDepth) {
        why = "nesting too deep";
        return nullptr;
    }
    if (!obj) {
        why = "nil";
        return nullptr;
    }
    if (auto s = as<String>(obj)) return plist_new_string(s->value().c_str());
    if (auto n = as<Number>(obj)) {
        const auto& st = n->storage();
        if (auto b = std::get_if<bool>(&st)) return plist_new_bool(*b ? 1 : 0);
        // A negative value goes in as its bit pattern, e.g. -1 as 0xFFFFFFFFFFFFFFFF, which
        // fromNode's cast turns back into -1.
        if (auto i = std::get_if<std::int64_t>(&st)) return plist_new_uint(static_cast<uint64_t>(*i));
        if (auto u = std::get_if<std::uint64_t>(&st)) return plist_new_uint(*u);
        // The only alternative left is double.
        return plist_new_real(std::get<double>(st));
    }
    if (auto d = as<Data>(obj))
        return plist_new_data(reinterpret_cast<const char*>(d->bytes().data()), d->bytes().size());
    if (auto d = as<Date>(obj)) {
        double t = d->timeIntervalSinceReferenceDate();
        // The date format holds 32-bit seconds; NaN, infinities and, for example, 3e9 are refused.
        if (!std::isfinite(t) || t >= 2147483647.0 || t < -2147483648.0) {
            why = "date out of range";
            return nullptr;
        }
        // Flooring keeps the microseconds non-negative: -1.25 becomes sec -2 and usec 750000.
        double sec = std::floor(t);
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(std::lround((t - sec) * 1e6) % 1000000));
    }
    if (auto a = as<Array>(obj)) {
        plist_t node = plist_new_array();
        for (const auto& item : a->items()) {
            plist_t child = toNode(item, depth + 1, why);
            if (!child) {
                plist_free(node);
                return nullptr;
            }
            // Appending hands the child to the array, so freeing `node` frees it too.
            plist_array_append_item(node, child);
        }
        return node;
    }
    if (auto d = as<Dictionary>(obj)) {
        plist_t node = plist_new_dict();
        for (const auto& [k, v] : d->entries()) {
            plist_t child = toNode(v, depth + 1, why);
            if (!child) {
                plist_free(node);
                return nullptr;
            }
            plist_dict_set_item(node, k.c_str(), child);
        }
        return node;
    }
    why = std::string(obj->className()) + " is not a property list type";
    return nullptr;
}

// The children of a container, one at a time, without recursion.
struct Cursor {
    // The container walked; arrays use `next` as an index and dictionaries use `iterator`.
    plist_t node;
    uint32_t next = 0;
    plist_dict_iter iterator = nullptr;
    // Only a dictionary cursor ever holds an iterator to free.
    ~Cursor() { std::free(iterator); }
    Cursor(plist_t n) : node(n) {
        if (plist_get_node_type(n) == PLIST_DICT) plist_dict_new_iter(n, &iterator);
    }
    Cursor(Cursor&& other) noexcept : node(other.node), next(other.next), iterator(other.iterator) {
        // The source gives up its iterator, so a cursor moved while the stack vector grows is not
        // freed twice.
        other.iterator = nullptr;
    }
    Cursor(const Cursor&) = delete;
    plist_t child() {
        switch (plist_get_node_type(node)) {
            case PLIST_ARRAY: return next < plist_array_get_size(node) ? plist_array_get_item(node, next++) : nullptr;
            case PLIST_DICT: {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, &key, &value);
                // Only values are returned; keys are freed and never counted.
                std::free(key);
                return value;
            }
            default: return nullptr;
        }
    }
};

bool isContainer(plist_t node) {
    auto type = plist_get_node_type(node);
    return type == PLIST_ARRAY || type == PLIST_DICT;
}

// None when the tree keeps within the limits.
std::optional<std::string> outOfBounds(plist_t root, const PropertyListLimits& limits) {
    // `nodes` counts the root plus every array item and dictionary value. `stack` holds one cursor
    // per open container, so a container found when 512 are already open is refused under the
    // default depth.
    std::vector<Cursor> stack;
    std::size_t nodes = 1;
    if (isContainer(root)) stack.emplace_back(root);
    while (!stack.empty()) {
        plist_t child = stack.back().child();
        if (!child) {
            // An exhausted container is closed and its parent resumes.
            stack.pop_back();
            continue;
        }
        if (++nodes > limits.maxNodes) return "too many objects";
        if (isContainer(child)) {
            if (stack.size() >= limits.maxDepth) return "nested too deeply";
            stack.emplace_back(child);
        }
    }
    return std::nullopt;
}

// Frees leaves first, so that no call frees more than one level.
void freeIteratively(plist_t root) {
    // Descends to a leaf or an empty container, detaches it, then climbs back to its parent and
    // repeats. For [[1]], 1 is removed from the inner array, the emptied inner array is removed
    // from the root, and the root is freed last, so no free ever recurses more than one level.
    plist_t node = root;
    while (node) {
        auto type = plist_get_node_type(node);
        if (type == PLIST_ARRAY && plist_array_get_size(node) > 0) {
            // The last item is taken so that the removal on the way back can use index size-1.
            node = plist_array_get_item(node, plist_array_get_size(node) - 1);
            continue;
        }
        if (type == PLIST_DICT && plist_dict_get_size(node) > 0) {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            char* key = nullptr;
            plist_t value = nullptr;
            // A fresh iterator's first value is the child to descend into.
            plist_dict_next_item(node, it, &key, &value);
            std::free(key);
            std::free(it);
            if (value) {
                node = value;
                continue;
            }
        }
        plist_t parent = plist_get_parent(node);
        if (!parent) {
            plist_free(node);
            return;
        }
        if (plist_get_node_type(parent) == PLIST_ARRAY) {
            // The node came from the parent's last slot, so that index removes and frees exactly
            // it.
            plist_array_remove_item(parent, plist_array_get_size(parent) - 1);
        } else {
            char* key = nullptr;
            // In a dictionary, the node's own key names the entry to remove.
            plist_dict_get_item_key(node, &key);
            if (!key) {  // not reachable through a key: give up the rest rather than recurse
                return;
            }
            plist_dict_remove_item(parent, key);
            std::free(key);
        }
        node = parent;
    }
}

}  // namespace

void PropertyListNodeFree::operator()(void* node) const {
    // Trees deeper than the recursion of plist_free can bear only come from a refused XML list,
    // which parse() tears down itself.
    if (node) plist_free(static_cast<plist_t>(node));
}

PropertyListNode PropertyList::parse(const void* bytes, std::size_t length, const PropertyListLimits& limits,
                                     std::string& why, Format* format, bool binaryOnly) {
    // Binary-only input of any length goes on to checkBinary, which refuses data shorter than its
    // header and trailer.
    if (length == 0 && !binaryOnly) {
        why = "empty data";
        return nullptr;
    }
    // libplist takes 32-bit lengths, so this bound also keeps the casts below from truncating.
    if (length > limits.maxBytes || length > std::numeric_limits<uint32_t>::max()) {
        why = "too large (" + std::to_string(length) + " bytes)";
        return nullptr;
    }
    const char* data = static_cast<const char*>(bytes);
    bool binary = binaryOnly || plist_is_binary(data, static_cast<uint32_t>(length)) != 0;
    plist_t root = nullptr;
    if (binary) {
        // The binary parser recurses once per level and copies a shared value wherever it is
        // used, so the shape is checked before it runs.
        if (auto wrong = PropertyListShape::checkBinary(reinterpret_cast<const std::uint8_t*>(data), length,
                                                        limits.maxNodes, limits.maxDepth)) {
            why = *wrong;
            return nullptr;
        }
        // Runs only once checkBinary has found the shape sound and within bounds.
        plist_from_bin(data, static_cast<uint32_t>(length), &root);
        if (!root) why = "bad binary property list";
    } else {
        // The XML reader wants the document to end where the data ends. It does not recurse, but
        // freeing and walking its result would, so the result is measured first.
        std::string text(data, length);
        plist_from_xml(text.c_str(), static_cast<uint32_t>(text.size()), &root);
        if (!root) why = "not a property list";
        else if (auto wrong = outOfBounds(root, limits)) {
            why = *wrong;
            // A refused tree may be deeper than plist_free can bear, so it is freed level by
            // level.
            freeIteratively(root);
            return nullptr;
        }
    }
    if (!root) return nullptr;
    // The format is reported only for an accepted list.
    if (format) *format = binary ? Format::Binary : Format::XML;
    return PropertyListNode(root);
}

Result<ObjectPtr> PropertyList::read(const void* bytes, std::size_t length, Format* format) {
    std::string why;
    Format seen = Format::Binary;
    // Default limits: bytes up to the 32-bit maximum, 1,000,000 nodes and depth 512.
    PropertyListNode root = parse(bytes, length, PropertyListLimits{}, why, &seen);
    if (!root) return corrupt(why);
    ObjectPtr obj = fromNode(static_cast<plist_t>(root.get()), 0, why);
    if (!obj) return corrupt(why);
    // The caller's format is written only when the conversion also succeeded.
    if (format) *format = seen;
    return obj;
}

Result<ObjectPtr> PropertyList::read(const std::vector<std::uint8_t>& bytes, Format* format) {
    return read(bytes.data(), bytes.size(), format);
}

Result<ObjectPtr> PropertyList::readFile(const URL& url, Format* format) {
    auto bytes = FileManager::defaultManager().contentsAtPath(url.path());
    if (!bytes) {
        bool exists = FileManager::defaultManager().fileExistsAtPath(url.path());
        // A file that exists but could not be read is reported as EACCES; a missing one as ENOENT.
        return Error::fileError(exists ? EACCES : ENOENT, url.path(), false);
    }
    return read(*bytes, format);
}

Result<std::vector<std::uint8_t>> PropertyList::write(const ObjectPtr& object, Format format) {
    std::string why;
    // Held in PropertyListNode, so the tree is freed on every return below.
    PlistPtr root(toNode(object, 0, why));
    if (!root) return invalid(why);
    char* out = nullptr;
    uint32_t len = 0;
    if (format == Format::Binary) plist_to_bin(static_cast<plist_t>(root.get()), &out, &len);
    else plist_to_xml(static_cast<plist_t>(root.get()), &out, &len);
    if (!out) return invalid("could not serialize");
    std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + len);
    // Each serializer's buffer is released with its matching free, after the bytes are copied out.
    if (format == Format::Binary) plist_to_bin_free(out);
    else plist_to_xml_free(out);
    return bytes;
}

}  // namespace foundation
