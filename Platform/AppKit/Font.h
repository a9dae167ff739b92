#pragma once
// Fonts by name. A name the system has no face for yields none, as on the platform; callers keep
// their current font then.

#include <memory>
#include <string>
#include <vector>

#include "Foundation/Object.h"

namespace appkit {

class Font;
using FontPtr = std::shared_ptr<Font>;

class Font : public foundation::Object {
    QEL_OBJECT_CLASS("NSFont")
public:
    Font() = default;
    Font(std::string name, std::string family, double size)
        : name_(std::move(name)), family_(std::move(family)), pointSize_(size) {}

    // A PostScript name ("DejaVuSans-Bold") or a family name ("DejaVu Sans"); none when no
    // installed face has that name.
    static FontPtr fontWithName(const std::string& name, double size);
    // The first of the names that exists, else the system font.
    static FontPtr fontWithNames(const std::vector<std::string>& names, double size);
    static FontPtr systemFontOfSize(double size);
    static FontPtr boldSystemFontOfSize(double size);

    const std::string& fontName() const { return name_; }
    const std::string& familyName() const { return family_; }
    double pointSize() const { return pointSize_; }

    bool isEqual(const Object& other) const override;
    std::size_t hash() const override { return std::hash<std::string>{}(name_); }
    std::string description() const override;

private:
    std::string name_;
    std::string family_;
    double pointSize_ = 13;
};

}  // namespace appkit
