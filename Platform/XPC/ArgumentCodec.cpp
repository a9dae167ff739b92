#include "XPC/ArgumentCodec.h"

#include <array>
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
    const std::vector<std::uint8_t>* find(const foundation::Object& object) {
        for (auto& e : entries_)
            if (!e.bytes.empty() && matches(e, object)) return &e.bytes;
        return nullptr;
    }
    void keep(const foundation::Object& object, const std::vector<std::uint8_t>& bytes) {
        Entry& e = entries_[next_++ % entries_.size()];
        e.isString = typeid(object) == typeid(foundation::String);
        if (e.isString) e.text = static_cast<const foundation::String&>(object).value();
        else e.number = static_cast<const foundation::Number&>(object).storage();
        e.bytes = bytes;
    }
    // Only values whose class is exactly one of these; a subclass may archive more.
    static bool keepable(const foundation::Object& object) {
        if (typeid(object) == typeid(foundation::String))
            return static_cast<const foundation::String&>(object).value().size() <= kLongest;
        return typeid(object) == typeid(foundation::Number);
    }

private:
    static constexpr std::size_t kLongest = 256;
    struct Entry {
        bool isString = false;
        std::string text;
        foundation::Number::Storage number;
        std::vector<std::uint8_t> bytes;
    };
    static bool matches(const Entry& e, const foundation::Object& object) {
        if (e.isString)
            return typeid(object) == typeid(foundation::String) &&
                   static_cast<const foundation::String&>(object).value() == e.text;
        // Same alternative and same value: YES and 1 archive differently.
        return typeid(object) == typeid(foundation::Number) &&
               static_cast<const foundation::Number&>(object).storage() == e.number;
    }
    std::array<Entry, 16> entries_;
    std::size_t next_ = 0;
};

}  // namespace

foundation::Result<std::vector<std::uint8_t>> ArgumentCodec::encode(const foundation::ObjectPtr& object) {
    if (!object || !RecentArchives::keepable(*object)) return foundation::KeyedArchiver::archivedDataWithRootObject(object, true);
    static thread_local RecentArchives recent;
    if (const auto* bytes = recent.find(*object)) return *bytes;
    auto made = foundation::KeyedArchiver::archivedDataWithRootObject(object, true);
    if (made) recent.keep(*object, made.value());
    return made;
}

foundation::Result<foundation::ObjectPtr> ArgumentCodec::decode(const std::vector<std::uint8_t>& bytes,
                                                                const ClassNameSet& allowed) {
    return foundation::KeyedUnarchiver::unarchivedObjectOfClasses(allowed, bytes);
}

}  // namespace xpc
