/*
 * Restyles attributed titles by rebuilding the text as one uniform run, using the first
 * character's attributes with the font or foreground colour key set to the given value.
 */
#include "NSAttributedString+Extensions.h"

namespace {

appkit::AttributedStringPtr uniformWith(const appkit::AttributedStringPtr& text, const char* key,
                                        const foundation::ObjectPtr& value) {
    // Index 0 exists because the public wrappers return early on empty text; later runs are
    // dropped, so a two-coloured title comes back in its first colour.
    auto attributes = text->attributesAtIndex(0);
    attributes[key] = value;
    return appkit::AttributedString::initWithString(text->string(), std::move(attributes));
}

}  // namespace

appkit::AttributedStringPtr withFont(const appkit::AttributedStringPtr& text, const appkit::FontPtr& font) {
    // Null text, a null font or empty text returns the very same pointer unchanged.
    if (!text || !font || text->length() == 0) return text;
    return uniformWith(text, appkit::kFontAttributeName, font);
}

appkit::AttributedStringPtr withColor(const appkit::AttributedStringPtr& text, const appkit::ColorPtr& color) {
    if (!text || !color || text->length() == 0) return text;
    return uniformWith(text, appkit::kForegroundColorAttributeName, color);
}
