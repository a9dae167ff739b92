#include "XPC/ArgumentCodec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <optional>
#include <string>
#include <typeinfo>
#include <variant>

#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"
#include "Foundation/Values.h"

namespace xpc {
namespace {

// The archive of a plain string or number depends on its value alone, and a link sends the
// same few again and again (an identifier, YES, NO): each thread keeps its last few, which
// spares building and flattening a property list for them.
class RecentArchives {
public:
    // A number's value keeps its kind: YES and 1 archive differently.
    using Key = std::variant<std::string, foundation::Number::Storage>;

    // Only values whose class is exactly one of these; a subclass may archive more.
    static std::optional<Key> keyOf(const foundation::Object& object) {
        if (typeid(object) == typeid(foundation::Number))
            return Key{static_cast<const foundation::Number&>(object).storage()};
        if (typeid(object) != typeid(foundation::String)) return std::nullopt;
        const auto& text = static_cast<const foundation::String&>(object).value();
        if (text.size() > kLongest) return std::nullopt;
        return Key{text};
    }
    const std::vector<std::uint8_t>* find(const Key& key) const {
        for (const auto& e : entries_)
            if (!e.bytes.empty() && sameValue(e.key, key)) return &e.bytes;
        return nullptr;
    }
    void keep(Key key, const std::vector<std::uint8_t>& bytes) {
        Entry& e = entries_[next_++ % entries_.size()];
        e.key = std::move(key);
        e.bytes = bytes;
    }

private:
    // The same kind and the same bits: -0.0 is not 0.0 and a NaN is its own payload, where ==
    // would mix the first and never find the second.
    static bool sameValue(const Key& a, const Key& b) {
        if (a.index() != b.index()) return false;
        if (const auto* text = std::get_if<std::string>(&a)) return *text == std::get<std::string>(b);
        const auto& x = std::get<foundation::Number::Storage>(a);
        const auto& y = std::get<foundation::Number::Storage>(b);
        if (x.index() != y.index()) return false;
        return std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                return std::bit_cast<bits<V>>(v) == std::bit_cast<bits<V>>(std::get<V>(y));
            },
            x);
    }
    template <class V>
    using bits = std::conditional_t<sizeof(V) == 8, std::uint64_t, std::uint8_t>;

    static constexpr std::size_t kLongest = 256;
    struct Entry {
        Key key;
        std::vector<std::uint8_t> bytes;
    };
    std::array<Entry, 16> entries_;
    std::size_t next_ = 0;
};

// The other way round: the same archive decoded with the same allowed classes gives the same
// plain value, so each thread keeps its last few and makes a new object from the value kept,
// instead of parsing the archive again. Only archives that decoded to exactly an NSString or an
// NSNumber are kept; the classes are part of the match, so a set that refuses the value refuses
// it in full, as the first time.
class RecentDecodings {
public:
    foundation::ObjectPtr find(const std::vector<std::uint8_t>& bytes, const ClassNameSet& allowed) const {
        for (const auto& e : entries_) {
            if (e.bytes.empty() || e.bytes != bytes || e.allowed != allowed) continue;
            if (const auto* text = std::get_if<std::string>(&e.value)) return foundation::String::make(*text);
            return std::make_shared<foundation::Number>(std::get<foundation::Number::Storage>(e.value));
        }
        return nullptr;
    }
    void keep(const std::vector<std::uint8_t>& bytes, const ClassNameSet& allowed, const foundation::Object& object) {
        auto key = RecentArchives::keyOf(object);
        if (!key || bytes.size() > kLargest) return;
        Entry& e = entries_[next_++ % entries_.size()];
        e.bytes = bytes;
        e.allowed = allowed;
        e.value = std::move(*key);
    }

private:
    static constexpr std::size_t kLargest = 1024;
    struct Entry {
        std::vector<std::uint8_t> bytes;
        ClassNameSet allowed;
        RecentArchives::Key value;
    };
    std::array<Entry, 16> entries_;
    std::size_t next_ = 0;
};

// The archives of two short printable strings of one length differ in the string's own bytes
// only, so the archive of a length, made once, serves every string of that length: a new
// identifier is archived by copying it in, and an archive of that shape is read by copying the
// string out, without a property list in between. The shape is found, not assumed: the archives
// of two fillers of the length must differ in exactly one run of that many bytes, or the length
// goes the full way. A string that also appears elsewhere in the archive (one of its keys) goes
// the full way too, since an archive may share equal strings.
class StringShapes {
public:
    static constexpr std::size_t kLongest = 256;

    static std::optional<std::vector<std::uint8_t>> encode(const std::string& text) {
        if (!printable(text)) return std::nullopt;
        const Shape* shape = of(text.size());
        if (!shape || elsewhere(*shape, text)) return std::nullopt;
        std::vector<std::uint8_t> bytes = shape->bytes;
        std::memcpy(bytes.data() + shape->slot, text.data(), text.size());
        return bytes;
    }

    // The string an archive holds, when it is one of the shape of its length.
    static std::optional<std::string> decode(const std::vector<std::uint8_t>& bytes) {
        const Shape* first = of(1);
        if (!first || bytes.size() < first->bytes.size()) return std::nullopt;
        // A longer string makes a longer archive, by at least its own bytes.
        std::size_t length = std::min(kLongest, bytes.size() - first->bytes.size() + 1);
        const Shape* shape = nullptr;
        for (; length >= 1; --length) {
            shape = of(length);
            if (!shape || shape->bytes.size() <= bytes.size()) break;
        }
        if (!shape || length == 0 || shape->bytes.size() != bytes.size()) return std::nullopt;
        const std::uint8_t* b = bytes.data();
        const std::uint8_t* t = shape->bytes.data();
        const std::size_t end = shape->slot + length;
        if (std::memcmp(b, t, shape->slot) != 0 || std::memcmp(b + end, t + end, bytes.size() - end) != 0)
            return std::nullopt;
        std::string text(reinterpret_cast<const char*>(b + shape->slot), length);
        if (!printable(text)) return std::nullopt;
        return text;
    }

    // The archive of one string of that shape, for learning what the full decoder makes of it.
    static const std::vector<std::uint8_t>* sample() {
        const Shape* shape = of(1);
        return shape ? &shape->bytes : nullptr;
    }

private:
    struct Shape {
        std::vector<std::uint8_t> bytes;
        std::size_t slot = 0;
    };

    static bool printable(const std::string& text) {
        return !text.empty() && text.size() <= kLongest &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
    }
    static bool elsewhere(const Shape& shape, const std::string& text) {
        const auto* begin = shape.bytes.data();
        const auto* end = begin + shape.bytes.size();
        for (const auto* at = begin;; ++at) {
            at = std::search(at, end, text.begin(), text.end());
            if (at == end) return false;
            if (static_cast<std::size_t>(at - begin) != shape.slot) return true;
        }
    }
    static std::unique_ptr<Shape> find(std::size_t length) {
        auto a = foundation::KeyedArchiver::archivedDataWithRootObject(
            foundation::String::make(std::string(length, '~')), true);
        auto b = foundation::KeyedArchiver::archivedDataWithRootObject(
            foundation::String::make(std::string(length, '}')), true);
        if (!a || !b || a.value().size() != b.value().size()) return nullptr;
        const auto& x = a.value();
        const auto& y = b.value();
        std::size_t first = x.size(), last = 0, differing = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (x[i] == y[i]) continue;
            first = std::min(first, i);
            last = i;
            ++differing;
        }
        if (differing != length || last + 1 - first != length) return nullptr;
        auto shape = std::make_unique<Shape>();
        shape->bytes = x;
        shape->slot = first;
        return shape;
    }
    // Made once per length and kept for the life of the process.
    static const Shape* of(std::size_t length) {
        if (length == 0 || length > kLongest) return nullptr;
        auto& entry = shapes()[length];
        if (auto* made = entry.load(std::memory_order_acquire)) return made == none() ? nullptr : made;
        static std::mutex* making = new std::mutex;
        std::lock_guard lock(*making);
        if (auto* made = entry.load(std::memory_order_acquire)) return made == none() ? nullptr : made;
        const Shape* made = find(length).release();
        entry.store(made ? made : none(), std::memory_order_release);
        return made;
    }
    static std::array<std::atomic<const Shape*>, kLongest + 1>& shapes() {
        static auto* all = new std::array<std::atomic<const Shape*>, kLongest + 1>{};
        return *all;
    }
    static const Shape* none() {
        static const Shape* marker = new Shape;
        return marker;
    }
};

// Whether the full decoder lets a plain string through with a set of allowed classes, learned
// from the decoder itself on one archive of that shape, per thread and set.
class StringAdmission {
public:
    bool admits(const ClassNameSet& allowed) {
        for (const auto& [set, yes] : known_)
            if (set == allowed) return yes;
        const auto* sample = StringShapes::sample();
        if (!sample) return false;
        auto decoded = foundation::KeyedUnarchiver::unarchivedObjectOfClasses(allowed, *sample);
        const foundation::Object* object = decoded ? decoded.value().get() : nullptr;
        const bool yes = object && typeid(*object) == typeid(foundation::String);
        if (known_.size() == kKept) known_.erase(known_.begin());
        known_.emplace_back(allowed, yes);
        return yes;
    }

private:
    static constexpr std::size_t kKept = 8;
    std::vector<std::pair<ClassNameSet, bool>> known_;
};

}  // namespace

foundation::Result<std::vector<std::uint8_t>> ArgumentCodec::encode(const foundation::ObjectPtr& object) {
    auto key = object ? RecentArchives::keyOf(*object) : std::nullopt;
    if (!key) return foundation::KeyedArchiver::archivedDataWithRootObject(object, true);
    if (const auto* text = std::get_if<std::string>(&*key))
        if (auto bytes = StringShapes::encode(*text)) return std::move(*bytes);
    static thread_local RecentArchives recent;
    if (const auto* bytes = recent.find(*key)) return *bytes;
    auto made = foundation::KeyedArchiver::archivedDataWithRootObject(object, true);
    if (made) recent.keep(std::move(*key), made.value());
    return made;
}

foundation::Result<foundation::ObjectPtr> ArgumentCodec::decode(const std::vector<std::uint8_t>& bytes,
                                                                const ClassNameSet& allowed) {
    static thread_local StringAdmission strings;
    if (auto text = StringShapes::decode(bytes))
        if (strings.admits(allowed)) return foundation::ObjectPtr(foundation::String::make(std::move(*text)));
    static thread_local RecentDecodings recent;
    if (auto object = recent.find(bytes, allowed)) return object;
    auto decoded = foundation::KeyedUnarchiver::unarchivedObjectOfClasses(allowed, bytes);
    if (decoded && decoded.value()) recent.keep(bytes, allowed, *decoded.value());
    return decoded;
}

}  // namespace xpc
