/*
 * Builds colours from hex text or integers and defines the palette. Text goes through a strict
 * parse, and then its character count picks the six- or three-digit layout. Any failure gives
 * null. Each palette accessor creates its colour once, on first call, and returns that same
 * pointer afterwards.
 */
#include "NSColor+Extensions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// Base-16 signed 64-bit parse of the whole text, with an optional sign; none when anything is left.
bool parseHex(const std::string& digits, std::int64_t& out) {
    if (digits.empty()) return false;
    std::size_t start = (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
    if (start == digits.size()) return false;
    for (std::size_t i = start; i < digits.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(digits[i]))) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(digits.c_str(), &end, 16);
    // ERANGE rejects text beyond the signed 64-bit range, such as seventeen F digits.
    if (errno == ERANGE || !end || *end != '\0') return false;
    out = v;
    return true;
}

appkit::ColorPtr fromBytes(std::uint64_t r, std::uint64_t g, std::uint64_t b, float alpha) {
    // Each channel byte from 0 to 255 becomes a fraction from 0 to 1; for example, 128 gives
    // 128/255, about 0.502.
    return appkit::Color::colorWithRGBA(static_cast<double>(r) / 255.0, static_cast<double>(g) / 255.0,
                                        static_cast<double>(b) / 255.0, static_cast<double>(alpha));
}

}  // namespace

appkit::ColorPtr NSColor::hexString(std::string_view text) { return hexString(text, 1.0f); }

appkit::ColorPtr NSColor::hexString(std::string_view text, float alpha) {
    std::string rest(text);
    // Only one leading '#' is dropped; a second one fails the digit check.
    if (!rest.empty() && rest[0] == '#') rest.erase(0, 1);
    std::int64_t value = 0;
    if (!parseHex(rest, value)) return nullptr;
    // The layout follows the number of characters, sign included.
    auto bits = static_cast<std::uint64_t>(value);
    // For "12ab34", red is (bits >> 16) & 0xFF = 0x12 = 18, green is 0xab = 171, and blue is 0x34
    // = 52.
    if (rest.size() == 6) return fromBytes((bits >> 16) & 0xFF, (bits >> 8) & 0xFF, bits & 0xFF, alpha);
    // Each nibble is widened by multiplying it by 17: 0xA × 17 = 170 = 0xAA, so "a5f" gives the
    // same colour as "aa55ff".
    if (rest.size() == 3)
        return fromBytes(((bits >> 8) & 0xF) * 17, ((bits >> 4) & 0xF) * 17, (bits & 0xF) * 17, alpha);
    return nullptr;
}

appkit::ColorPtr NSColor::hex(std::int64_t value) { return hex(value, 1.0f); }

appkit::ColorPtr NSColor::hex(std::int64_t value, float alpha) {
    // Only 0 through 0xFFFFFF fit in three channel bytes; anything else gives null rather than
    // losing its high bits.
    if (value < 0 || value > 0xFFFFFF) return nullptr;
    auto bits = static_cast<std::uint64_t>(value);
    return fromBytes((bits >> 16) & 0xFF, (bits >> 8) & 0xFF, bits & 0xFF, alpha);
}

// Each entry becomes an accessor with a function-local static that is built on first call. An
// entry may call another, as primary calls blue.
#define QEL_PALETTE_ENTRY(name, expression)           \
    const appkit::ColorPtr& NSColor::name() {         \
        static const appkit::ColorPtr c = expression; \
        return c;                                     \
    }

// If an expression returned null, that entry would stay null for good, because the static is never
// rebuilt.
QEL_PALETTE_ENTRY(QelBlueColor, hexString("#369acc", 1.0f))
QEL_PALETTE_ENTRY(QelOrangeColor, hexString("#F18D12", 1.0f))
QEL_PALETTE_ENTRY(QelPrimaryButtonBackgroundColor, QelBlueColor())
QEL_PALETTE_ENTRY(QelButtonDisabledColor, hexString("#cbcbcb", 1.0f))
QEL_PALETTE_ENTRY(QelButtonTextColor, appkit::Color::white())
QEL_PALETTE_ENTRY(QelSecondaryButtonBorderColor, hexString("#dcdcdc", 1.0f))
QEL_PALETTE_ENTRY(QelSecondaryButtonBackgroundColor, appkit::Color::white())
QEL_PALETTE_ENTRY(QelSecondaryButtonTextColor, QelBlueColor())
QEL_PALETTE_ENTRY(QelAdvertisingButtonBackgroundColor, QelOrangeColor())
QEL_PALETTE_ENTRY(QelShareButtonBackgroundColor, hexString("#3A559F", 1.0f))

#undef QEL_PALETTE_ENTRY
