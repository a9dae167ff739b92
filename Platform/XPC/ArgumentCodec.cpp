#include "XPC/ArgumentCodec.h"

#include <array>
#include <bit>
#include <cstdint>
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

}  // namespace

foundation::Result<std::vector<std::uint8_t>> ArgumentCodec::encode(const foundation::ObjectPtr& object) {
    auto key = object ? RecentArchives::keyOf(*object) : std::nullopt;
    if (!key) return foundation::KeyedArchiver::archivedDataWithRootObject(object, true);
    static thread_local RecentArchives recent;
    if (const auto* bytes = recent.find(*key)) return *bytes;
    auto made = foundation::KeyedArchiver::archivedDataWithRootObject(object, true);
    if (made) recent.keep(std::move(*key), made.value());
    return made;
}

foundation::Result<foundation::ObjectPtr> ArgumentCodec::decode(const std::vector<std::uint8_t>& bytes,
                                                                const ClassNameSet& allowed) {
    return foundation::KeyedUnarchiver::unarchivedObjectOfClasses(allowed, bytes);
}

}  // namespace xpc
