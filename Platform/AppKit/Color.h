#pragma once
// RGBA colours with components from 0 to 1.

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Object.h"

namespace appkit {

class Color;
using ColorPtr = std::shared_ptr<Color>;

class Color : public foundation::Object {
    QEL_OBJECT_CLASS("NSColor")
public:
    Color() = default;
    Color(double r, double g, double b, double a) : red_(r), green_(g), blue_(b), alpha_(a) {}

    static ColorPtr colorWithRGBA(double r, double g, double b, double a = 1.0);
    // Components given from 0 to 255, as design documents give them.
    static ColorPtr colorWithRGB255(int r, int g, int b, double a = 1.0);
    // "#RRGGBB" or "#RRGGBBAA" (with or without the '#'); none when malformed.
    static ColorPtr colorWithHex(const std::string& hex);
    // A hex text or a name: white, black, clear, red, selectedControlColor.
    static ColorPtr colorNamed(const std::string& name);

    static ColorPtr white();
    static ColorPtr black();
    static ColorPtr clear();
    static ColorPtr selectedControlColor();

    double redComponent() const { return red_; }
    double greenComponent() const { return green_; }
    double blueComponent() const { return blue_; }
    double alphaComponent() const { return alpha_; }
    ColorPtr colorWithAlphaComponent(double alpha) const;

    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;

private:
    double red_ = 0, green_ = 0, blue_ = 0, alpha_ = 1;
};

}  // namespace appkit
