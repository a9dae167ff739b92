#pragma once
// Attributed text: a string cut into runs, each with its own attributes (font, foreground colour).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppKit/Color.h"
#include "AppKit/Font.h"

namespace appkit {

inline constexpr const char* kFontAttributeName = "NSFont";
inline constexpr const char* kForegroundColorAttributeName = "NSColor";

using AttributeDictionary = std::map<std::string, foundation::ObjectPtr>;

class AttributedString;
using AttributedStringPtr = std::shared_ptr<AttributedString>;

class AttributedString : public foundation::Object {
    QEL_OBJECT_CLASS("NSAttributedString")
public:
    struct Run {
        std::string text;
        AttributeDictionary attributes;
    };

    AttributedString() = default;
    AttributedString(const std::string& text, AttributeDictionary attributes);
    static AttributedStringPtr initWithString(const std::string& text, AttributeDictionary attributes = {});

    std::string string() const;
    // Length in bytes of the UTF-8 text; 0 means no characters.
    std::size_t length() const;
    // The attributes of the run holding byte `index`; empty past the end.
    AttributeDictionary attributesAtIndex(std::size_t index) const;
    const std::vector<Run>& runs() const { return runs_; }

    FontPtr fontAtIndex(std::size_t index) const;
    ColorPtr foregroundColorAtIndex(std::size_t index) const;

    bool isEqual(const Object& other) const override;
    std::string description() const override { return string(); }

protected:
    std::vector<Run> runs_;
};

class MutableAttributedString : public AttributedString {
    QEL_OBJECT_CLASS("NSMutableAttributedString")
public:
    using AttributedString::AttributedString;
    void appendString(const std::string& text, AttributeDictionary attributes = {});
};

}  // namespace appkit
