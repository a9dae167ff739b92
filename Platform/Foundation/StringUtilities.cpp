/*
 * Text helpers over UTF-8 byte strings: decoding and encoding single code points with ICU's
 * macros, a quoted and escaped debug form, validity checks and repair with U+FFFD, prefix, suffix
 * and substring tests, overflow-checked integer parsing, and a printf-like formatter. The
 * formatter walks the format once and takes FormatArgument values in order. It converts each value
 * to the type the conversion wants and hands numeric work to snprintf with a rebuilt spec.
 */
#include "Foundation/StringUtilities.h"

// Only ICU's UTF-8 macros: this unit needs none of ICU's libraries (Foundation/UnicodeText.h
// holds what does).
#include <unicode/utf8.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

namespace foundation {

namespace {

// Decodes one code point at i (advancing i); -1 for an invalid sequence (i moves past it).
int32_t nextCodePoint(std::string_view s, std::size_t& i) {
    int32_t c;
    auto len = static_cast<int32_t>(s.size());
    // The ICU macro works on int32_t offsets, so the index is converted in and written back out.
    auto idx = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, len, c);
    i = static_cast<std::size_t>(idx);
    return c;
}

// U8_APPEND writes 1 to 4 bytes and flags an error for a surrogate, a negative value or one above
// 0x10FFFF. Such a code point is dropped, and nothing is appended.
void appendUTF8(std::string& out, int32_t c) {
    char buf[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, c, error);
    if (!error) out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string debugDescription(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        int32_t c = static_cast<unsigned char>(text[i]);
        // ASCII bytes are taken as they are; only lead bytes of 0x80 and above go through the
        // decoder.
        if (c < 0x80) ++i;
        else c = nextCodePoint(text, i);
        if (c < 0) c = 0xFFFD;
        // `continue` here continues the outer for loop, so an escaped character skips the general
        // append below.
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\'': out += "\\'"; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            appendUTF8(out, c);
        }
    }
    out += '"';
    return out;
}

// Empty input is valid.
bool isValidUTF8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();)
        if (nextCodePoint(bytes, i) < 0) return false;
    return true;
}

// Valid input is returned as a copy. Otherwise each ill-formed sequence becomes U+FFFD (three
// bytes), which always encodes.
std::string validUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        int32_t c = nextCodePoint(bytes, i);
        appendUTF8(out, c < 0 ? 0xFFFD : c);
    }
    return out;
}

// substr clamps to the text, so a prefix longer than the text compares unequal. An empty prefix
// always matches.
bool hasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool hasSuffix(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Accepts an optional sign and then digits of `base`, either case, with no spaces and no radix
// prefix. Anything else, or an empty digit string, gives nullopt.
std::optional<std::int64_t> parseInt64(std::string_view text, int base) {
    if (base < 2 || base > 36 || text.empty()) return std::nullopt;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number so that the minimum fits.
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (char ch : text) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'z') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'Z') d = ch - 'A' + 10;
        else return std::nullopt;
        if (d >= base) return std::nullopt;
        // This rejects a step whose value * base - d would fall below the minimum. Division
        // truncates toward zero, which for these negatives is the ceiling. Example, base 10: after
        // -922337203685477580, the digit 8 passes (bound -922337203685477580) and reaches the
        // minimum. The digit 9 fails, since its bound is -922337203685477579.
        if (value < (min + d) / base) return std::nullopt;
        value = value * base - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so "9223372036854775808" without a minus sign
        // overflows.
        if (value == min) return std::nullopt;
        return -value;
    }
    return value;
}

namespace {

// Characters are counted by skipping UTF-8 continuation bytes (10xxxxxx). Example: "é" is two
// bytes but one character, so width 3 adds two spaces.
std::string pad(std::string s, int width, bool left) {
    if (width <= 0) return s;
    // Width counts characters of the text as written.
    std::size_t count = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++count;
    if (count >= static_cast<std::size_t>(width)) return s;
    std::string fill(static_cast<std::size_t>(width) - count, ' ');
    return left ? s + fill : fill + s;
}

// An unsigned value wraps, a double truncates toward zero and a pointer gives its address.
// Strings, objects and empty values give 0.
std::int64_t asSigned(const FormatArgument::Value& v) {
    if (auto p = std::get_if<std::int64_t>(&v)) return *p;
    if (auto p = std::get_if<std::uint64_t>(&v)) return static_cast<std::int64_t>(*p);
    if (auto p = std::get_if<double>(&v)) return static_cast<std::int64_t>(*p);
    if (auto p = std::get_if<const void*>(&v)) return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(*p));
    return 0;
}

double asDouble(const FormatArgument::Value& v) {
    if (auto p = std::get_if<double>(&v)) return *p;
    if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
    if (auto p = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*p);
    return 0;
}

std::string asText(const FormatArgument::Value& v) {
    if (auto p = std::get_if<std::string>(&v)) return *p;
    if (auto p = std::get_if<ObjectPtr>(&v)) return *p ? (*p)->description() : "(null)";
    if (std::holds_alternative<std::monostate>(v)) return "(null)";
    if (auto p = std::get_if<std::int64_t>(&v)) return std::to_string(*p);
    if (auto p = std::get_if<std::uint64_t>(&v)) return std::to_string(*p);
    if (auto p = std::get_if<double>(&v)) return std::to_string(*p);
    return "(null)";
}

}  // namespace

// A conversion with no argument left writes nothing. Extra arguments are ignored.
std::string formatv(std::string_view fmt, const std::vector<FormatArgument>& args) {
    std::string out;
    std::size_t next = 0;
    auto take = [&]() -> const FormatArgument::Value* { return next < args.size() ? &args[next++].value : nullptr; };
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            out += fmt[i];
            continue;
        }
        std::size_t start = i++;
        std::string flags;
        while (i < fmt.size() && std::strchr("-+ #0'", fmt[i])) flags += fmt[i++];
        int width = -1, precision = -1;
        // A negative '*' width means left-justify, as in C. Example: -5 adds the '-' flag and
        // width 5.
        if (i < fmt.size() && fmt[i] == '*') {
            ++i;
            if (auto v = take()) {
                auto w = asSigned(*v);
                if (w < 0) flags += '-';
                width = static_cast<int>(w < 0 ? -w : w);
            }
        } else {
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9')
                width = (width < 0 ? 0 : width * 10) + (fmt[i++] - '0');
        }
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            precision = 0;
            if (i < fmt.size() && fmt[i] == '*') {
                ++i;
                // A negative '*' precision stays below zero and so counts as absent, as in C.
                if (auto v = take()) precision = static_cast<int>(asSigned(*v));
            } else {
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') precision = precision * 10 + (fmt[i++] - '0');
            }
        }
        std::string size;
        while (i < fmt.size() && std::strchr("hlqLzjt", fmt[i])) size += fmt[i++];
        // A spec cut off by the end of the format is copied from its '%' as it stands. Example:
        // "50%" stays "50%".
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        char conv = fmt[i];
        bool left = flags.find('-') != std::string::npos;
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        char buf[512];
        switch (conv) {
            // "%%" takes no argument, and any flags or width are dropped.
            case '%': out += '%'; break;
            case '@': {
                auto v = take();
                if (!v) break;
                std::string s = asText(*v);
                out += pad(std::move(s), width, left);
                break;
            }
            case 's': {
                auto v = take();
                if (!v) break;
                std::string s = asText(*v);
                if (precision >= 0 && static_cast<std::size_t>(precision) < s.size())
                    s.resize(static_cast<std::size_t>(precision));
                out += pad(std::move(s), width, left);
                break;
            }
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'c':
            case 'C': {
                auto v = take();
                if (!v) break;
                std::int64_t n = asSigned(*v);
                // %c and %C write the code point as UTF-8, ignoring the size and precision.
                if (conv == 'c' || conv == 'C') {
                    std::string s;
                    appendUTF8(s, static_cast<int32_t>(n));
                    out += pad(std::move(s), width, left);
                    break;
                }
                // Narrow sizes cut the value as C would.
                if (size == "hh")
                    n = (conv == 'd' || conv == 'i') ? static_cast<std::int64_t>(static_cast<signed char>(n))
                                                     : static_cast<std::int64_t>(static_cast<unsigned char>(n));
                else if (size == "h")
                    n = (conv == 'd' || conv == 'i') ? static_cast<std::int64_t>(static_cast<short>(n))
                                                     : static_cast<std::int64_t>(static_cast<unsigned short>(n));
                else if (size.empty())
                    n = (conv == 'd' || conv == 'i') ? static_cast<std::int64_t>(static_cast<int>(n))
                                                     : static_cast<std::int64_t>(static_cast<unsigned>(n));
                // Every integer goes to snprintf as long long, after being cut to the size's
                // width. Only "hh", "h" and no size cut; l, ll, q, z, j and t keep 64 bits.
                // Example: %hhd of 300 prints 44, and %u of -1 prints 4294967295.
                spec += "ll";
                spec += conv;
                if (conv == 'd' || conv == 'i') std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<long long>(n));
                else std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<unsigned long long>(n));
                out += buf;
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                auto v = take();
                if (!v) break;
                spec += conv;
                // snprintf returns the full length without the terminator. When that does not fit
                // in 512 bytes, as with "%.600f", the text is formatted again into a buffer of n +
                // 1 bytes, which is then trimmed to n.
                int n = std::snprintf(buf, sizeof buf, spec.c_str(), asDouble(*v));
                if (n >= static_cast<int>(sizeof buf)) {
                    std::string big(static_cast<std::size_t>(n) + 1, '\0');
                    std::snprintf(big.data(), big.size(), spec.c_str(), asDouble(*v));
                    big.resize(static_cast<std::size_t>(n));
                    out += big;
                } else {
                    out += buf;
                }
                break;
            }
            case 'p': {
                auto v = take();
                if (!v) break;
                std::uintptr_t p = 0;
                if (auto q = std::get_if<const void*>(v)) p = reinterpret_cast<std::uintptr_t>(*q);
                else if (auto o = std::get_if<ObjectPtr>(v)) p = reinterpret_cast<std::uintptr_t>(o->get());
                else p = static_cast<std::uintptr_t>(asSigned(*v));
                // %p always writes "0x" and lowercase hex, so a null pointer gives "0x0". Only the
                // width and '-' apply.
                std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, p);
                out += pad(buf, width, left);
                break;
            }
            // Example: "%k" is copied as "%k" and takes no argument.
            default:
                // Not a placeholder: written as it stands.
                out.append(fmt.substr(start, i - start + 1));
                break;
        }
    }
    return out;
}

}  // namespace foundation
