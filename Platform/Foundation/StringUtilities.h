#pragma once
// Text operations the platform's string type offers: debug form, printf-style formatting with
// "%@", UTF-8 checks, number parsing. Texts are UTF-8 in std::string. Those that need Unicode's
// character data (user-perceived characters, case mapping, normalisation) are in
// Foundation/UnicodeText.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "Foundation/Object.h"

namespace foundation {

// The debug form of a text: in double quotes; a backslash before '"', '\'' and '\\'; \n \r \t \0
// for those; every other control character as \u{hex}. Invalid UTF-8 shows as U+FFFD.
std::string debugDescription(std::string_view text);

bool isValidUTF8(std::string_view bytes);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUTF8(std::string_view bytes);

bool hasPrefix(std::string_view text, std::string_view prefix);
bool hasSuffix(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);

// A signed 64-bit integer in the given base: optional "+" or "-", then at least one digit of that
// base and nothing else; none on any other character or when out of range.
std::optional<std::int64_t> parseInt64(std::string_view text, int base = 10);
inline std::optional<std::int64_t> parseHexInt64(std::string_view text) { return parseInt64(text, 16); }

// One argument of format().
struct FormatArgument {
    using Value =
        std::variant<std::monostate, std::int64_t, std::uint64_t, double, const void*, std::string, ObjectPtr>;
    Value value;
    FormatArgument() = default;
    template <class T>
    requires std::is_integral_v<T> && std::is_signed_v<T> FormatArgument(T v) : value(static_cast<std::int64_t>(v)) {}
    template <class T>
    requires std::is_integral_v<T> && std::is_unsigned_v<T> FormatArgument(T v)
        : value(static_cast<std::uint64_t>(v)) {}
    FormatArgument(bool v) : value(static_cast<std::int64_t>(v)) {}
    FormatArgument(double v) : value(v) {}
    FormatArgument(float v) : value(static_cast<double>(v)) {}
    FormatArgument(const char* v) : value(v ? Value(std::string(v)) : Value(std::monostate{})) {}
    FormatArgument(std::string v) : value(std::move(v)) {}
    FormatArgument(std::string_view v) : value(std::string(v)) {}
    FormatArgument(const void* v) : value(v) {}
    FormatArgument(std::nullptr_t) : value(ObjectPtr()) {}
    template <class T>
    requires std::is_base_of_v<Object, T> FormatArgument(const std::shared_ptr<T>& v) : value(ObjectPtr(v)) {}
    template <class T>
    FormatArgument(const std::optional<T>& v) : FormatArgument() {
        if (v) *this = FormatArgument(*v);
    }
};

// printf-style formatting as the platform's string formatting does it: "%@" takes an object
// (its description, "(null)" for none) or a text; %d %i %u %x %X %o %c with h/hh/l/ll/q/z/j/t
// sizes, %f %e %g %a, %s, %p, %%, flags, width and precision (also "*"). A placeholder without
// its argument writes nothing.
std::string formatv(std::string_view format, const std::vector<FormatArgument>& args);
template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
    return formatv(fmt, std::vector<FormatArgument>{FormatArgument(args)...});
}

}  // namespace foundation
