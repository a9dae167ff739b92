/*
 * Keeps text as a list of runs, each with its own attribute dictionary. Empty text never creates a
 * run, so every run has at least one byte, which lets attributesAtIndex walk the runs by
 * subtracting their lengths. string and length are rebuilt from the runs on each call.
 */
#include "AppKit/AttributedString.h"

namespace appkit {

QEL_REGISTER_CLASS(AttributedString, "NSObject");
QEL_REGISTER_CLASS(MutableAttributedString, "NSAttributedString");

AttributedString::AttributedString(const std::string& text, AttributeDictionary attributes) {
    if (!text.empty()) runs_.push_back({text, std::move(attributes)});
}

AttributedStringPtr AttributedString::initWithString(const std::string& text, AttributeDictionary attributes) {
    return std::make_shared<AttributedString>(text, std::move(attributes));
}

std::string AttributedString::string() const {
    std::string all;
    for (const auto& run : runs_) all += run.text;
    return all;
}

std::size_t AttributedString::length() const {
    std::size_t n = 0;
    for (const auto& run : runs_) n += run.text.size();
    return n;
}

// Example: with runs "ab" and "cde", index 3 is not below 2, so it becomes 1, which lies in "cde".
// An index past the end returns an empty dictionary.
AttributeDictionary AttributedString::attributesAtIndex(std::size_t index) const {
    for (const auto& run : runs_) {
        if (index < run.text.size()) return run.attributes;
        index -= run.text.size();
    }
    return {};
}

FontPtr AttributedString::fontAtIndex(std::size_t index) const {
    auto attrs = attributesAtIndex(index);
    auto it = attrs.find(kFontAttributeName);
    // Null when the run has no font, or when the stored value is not a Font.
    return it == attrs.end() ? nullptr : std::dynamic_pointer_cast<Font>(it->second);
}

ColorPtr AttributedString::foregroundColorAtIndex(std::size_t index) const {
    auto attrs = attributesAtIndex(index);
    auto it = attrs.find(kForegroundColorAttributeName);
    return it == attrs.end() ? nullptr : std::dynamic_pointer_cast<Color>(it->second);
}

// Runs are compared one by one, so the same text split differently ("ab" + "c" against "abc") is
// unequal even with equal attributes.
bool AttributedString::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const AttributedString*>(&other);
    if (!o || o->runs_.size() != runs_.size()) return false;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i].text != o->runs_[i].text || runs_[i].attributes.size() != o->runs_[i].attributes.size())
            return false;
        for (const auto& [key, value] : runs_[i].attributes) {
            auto it = o->runs_[i].attributes.find(key);
            if (it == o->runs_[i].attributes.end() || !foundation::isEqual(value, it->second)) return false;
        }
    }
    return true;
}

void MutableAttributedString::appendString(const std::string& text, AttributeDictionary attributes) {
    // Empty text adds nothing, and a new run is not merged with a previous one that has equal
    // attributes.
    if (!text.empty()) runs_.push_back({text, std::move(attributes)});
}

}  // namespace appkit
