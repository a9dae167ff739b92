/*
 * A borderless button whose title is recoloured blue and set in a medium face after construction,
 * after a title change and after a layout load, because each of these can replace the attributed
 * title.
 */
#include "TextButton.h"

#include "NSAttributedString+Extensions.h"
#include "NSColor+Extensions.h"

QEL_REGISTER_CLASS(TextButton, "NSButton");

TextButton::TextButton() { commonInit(); }
TextButton::TextButton(const appkit::Rect& frame) : appkit::Button(frame) { commonInit(); }

void TextButton::setTitle(const std::string& title) {
    appkit::Button::setTitle(title);
    commonInit();
}

void TextButton::configureFromLayout(const nlohmann::json& node, appkit::LayoutContext& context) {
    appkit::Button::configureFromLayout(node, context);
    commonInit();
}

void TextButton::commonInit() {
    setBordered(false);
    setAttributedTitle(withColor(attributedTitle(), NSColor::QelBlueColor()));
    // If the face is missing, the title keeps its current font but still gets the colour.
    if (auto font = appkit::Font::fontWithName("SFUIText-Medium", 13))
        setAttributedTitle(withFont(attributedTitle(), font));
}
