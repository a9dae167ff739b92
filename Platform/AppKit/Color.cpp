/*
 * Builds colours from 0–1 components, 0–255 integers, hex text or a few names, and compares,
 * hashes and prints them. Every factory returns a new object; nothing is cached or shared between
 * callers.
 */
#include "AppKit/Color.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace appkit {

QEL_REGISTER_CLASS(Color, "NSObject");

ColorPtr Color::colorWithRGBA(double r, double g, double b, double a) { return std::make_shared<Color>(r, g, b, a); }

ColorPtr Color::colorWithRGB255(int r, int g, int b, double a) {
    // Dividing by 255.0 turns the integers into components from 0 to 1; 128 gives about 0.502.
    return std::make_shared<Color>(r / 255.0, g / 255.0, b / 255.0, a);
}

ColorPtr Color::colorWithHex(const std::string& text) {
    // Only one leading '#' is stripped; an empty text leaves an empty hex, which fails the length
    // check below.
    std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (hex.size() != 6 && hex.size() != 8) return nullptr;
    // The cast to unsigned char keeps isxdigit defined for bytes above 127, and checking every
    // digit first means stoi below cannot throw.
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return nullptr;
    // byte(i) reads the two digits at i in base 16: for "FF8000", byte(0)=255, byte(2)=128,
    // byte(4)=0, and alpha is 1.0 because there are six digits.
    auto byte = [&](std::size_t i) { return std::stoi(hex.substr(i, 2), nullptr, 16); };
    double alpha = hex.size() == 8 ? byte(6) / 255.0 : 1.0;
    return colorWithRGB255(byte(0), byte(2), byte(4), alpha);
}

ColorPtr Color::colorNamed(const std::string& name) {
    if (name == "white") return white();
    if (name == "black") return black();
    if (name == "clear") return clear();
    if (name == "red") return colorWithRGBA(1, 0, 0, 1);
    if (name == "selectedControlColor") return selectedControlColor();
    // Any other text is tried as hex, so an unknown name gives null unless it happens to be six or
    // eight hex digits.
    return colorWithHex(name);
}

ColorPtr Color::white() { return colorWithRGBA(1, 1, 1, 1); }
ColorPtr Color::black() { return colorWithRGBA(0, 0, 0, 1); }
ColorPtr Color::clear() { return colorWithRGBA(0, 0, 0, 0); }
ColorPtr Color::selectedControlColor() { return colorWithRGB255(179, 215, 255); }

ColorPtr Color::colorWithAlphaComponent(double alpha) const {
    return std::make_shared<Color>(red_, green_, blue_, alpha);
}

bool Color::isEqual(const Object& other) const {
    auto* c = dynamic_cast<const Color*>(&other);
    // Components within 1e-6 of each other count as equal, so values reached by different
    // arithmetic still match.
    auto same = [](double a, double b) { return std::fabs(a - b) < 1e-6; };
    return c && same(red_, c->red_) && same(green_, c->green_) && same(blue_, c->blue_) && same(alpha_, c->alpha_);
}

std::size_t Color::hash() const {
    // Each component is rounded to 0–255 and shifted into its own byte: opaque white gives
    // 0xFFFFFFFF, opaque black 0xFF.
    auto q = [](double v) { return static_cast<std::size_t>(std::lround(v * 255)); };
    return (q(red_) << 24) ^ (q(green_) << 16) ^ (q(blue_) << 8) ^ q(alpha_);
}

std::string Color::description() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "NSColor(%g, %g, %g, %g)", red_, green_, blue_, alpha_);
    return buf;
}

}  // namespace appkit
