#include "XPC/ArgumentCodec.h"

#if __has_include("Foundation/KeyedUnarchiver.h")
#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"
#define QEL_XPC_HAVE_ARCHIVER 1
#endif

namespace xpc {

#ifdef QEL_XPC_HAVE_ARCHIVER

foundation::Result<std::vector<std::uint8_t>> ArgumentCodec::encode(const foundation::ObjectPtr& object) {
    return foundation::KeyedArchiver::archivedDataWithRootObject(object, true);
}

foundation::Result<foundation::ObjectPtr> ArgumentCodec::decode(const std::vector<std::uint8_t>& bytes,
                                                                const ClassNameSet& allowed) {
    foundation::ArchiveLimits limits;
    limits.maxInputBytes = bytes.size();
    return foundation::KeyedUnarchiver::unarchivedObjectOfClasses(allowed, bytes, limits);
}

#else

// Interim value-only form until the keyed archiver is available.
namespace {
using foundation::ObjectPtr;
void putText(std::vector<std::uint8_t>& out, const std::string& s) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(s.size() >> (8 * i)));
    out.insert(out.end(), s.begin(), s.end());
}
bool encodeValue(const ObjectPtr& o, std::vector<std::uint8_t>& out) {
    if (auto s = foundation::as<foundation::String>(o)) {
        out.push_back('s');
        putText(out, s->value());
    } else if (auto n = foundation::as<foundation::Number>(o)) {
        out.push_back('n');
        putText(out, n->isBool() ? (n->boolValue() ? "b1" : "b0") : "i" + std::to_string(n->int64Value()));
    } else if (auto a = foundation::as<foundation::Array>(o)) {
        out.push_back('a');
        putText(out, std::to_string(a->count()));
        for (const auto& item : a->items())
            if (!encodeValue(item, out)) return false;
    } else {
        return false;
    }
    return true;
}
struct Reader {
    const std::vector<std::uint8_t>& b;
    std::size_t i = 0;
    bool text(std::string& s) {
        if (b.size() - i < 4) return false;
        std::size_t n = (std::size_t(b[i]) << 24) | (std::size_t(b[i + 1]) << 16) | (std::size_t(b[i + 2]) << 8) | b[i + 3];
        i += 4;
        if (b.size() - i < n) return false;
        s.assign(b.begin() + static_cast<std::ptrdiff_t>(i), b.begin() + static_cast<std::ptrdiff_t>(i + n));
        i += n;
        return true;
    }
    ObjectPtr value(const ClassNameSet& allowed, std::string& why, int depth) {
        if (i >= b.size() || depth > 32) return why = "malformed", nullptr;
        char tag = static_cast<char>(b[i++]);
        std::string s;
        if (!text(s)) return why = "malformed", nullptr;
        ObjectPtr o;
        if (tag == 's') o = foundation::String::make(s);
        else if (tag == 'n' && s.size() >= 2 && s[0] == 'b') o = foundation::Number::make(s[1] == '1');
        else if (tag == 'n' && s.size() >= 2 && s[0] == 'i') o = foundation::Number::make(static_cast<std::int64_t>(std::stoll(s.substr(1))));
        else if (tag == 'a') {
            std::vector<ObjectPtr> items;
            std::size_t n = std::stoul(s);
            for (std::size_t k = 0; k < n; ++k) {
                auto item = value(allowed, why, depth + 1);
                if (!item) return nullptr;
                items.push_back(item);
            }
            o = foundation::Array::make(std::move(items));
        } else {
            return why = "malformed", nullptr;
        }
        bool ok = false;
        for (const auto& c : allowed) ok = ok || o->isKindOfClass(c);
        if (!ok) return why = "class " + std::string(o->className()) + " is not allowed", nullptr;
        return o;
    }
};
}  // namespace

foundation::Result<std::vector<std::uint8_t>> ArgumentCodec::encode(const foundation::ObjectPtr& object) {
    std::vector<std::uint8_t> out;
    if (!encodeValue(object, out)) return foundation::Error::make(std::string(foundation::kCocoaErrorDomain), 4866);
    return out;
}

foundation::Result<foundation::ObjectPtr> ArgumentCodec::decode(const std::vector<std::uint8_t>& bytes,
                                                                const ClassNameSet& allowed) {
    Reader r{bytes};
    std::string why;
    ObjectPtr o;
    try {
        o = r.value(allowed, why, 0);
    } catch (...) {
        why = "malformed";
    }
    if (!o || r.i != bytes.size()) {
        auto info = foundation::Dictionary::make({{"NSDebugDescription", foundation::String::make(why.empty() ? "trailing bytes" : why)}});
        return foundation::Error::make(std::string(foundation::kCocoaErrorDomain), 4864, info);
    }
    return o;
}

#endif

}  // namespace xpc
