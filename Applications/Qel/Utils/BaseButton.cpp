/*
 * Stores the colours that ButtonCell reads when drawing and folds the font and text colour into
 * the attributed title. The fill and border setters only request a redraw, while the font and
 * text-colour setters rewrite the title at once. commonInit reapplies both after construction or
 * after loading from a layout file.
 */
#include "BaseButton.h"

#include "NSAttributedString+Extensions.h"

QEL_REGISTER_CLASS(BaseButton, "NSButton");

// Only BaseButton's own commonInit runs here; a subclass constructor runs its own afterwards.
BaseButton::BaseButton() { BaseButton::commonInit(); }
BaseButton::BaseButton(const appkit::Rect& frame) : appkit::Button(frame) { BaseButton::commonInit(); }

void BaseButton::setBackgroundColor(appkit::ColorPtr color) {
    backgroundColor_ = std::move(color);
    setNeedsDisplay(true);
}

void BaseButton::setDisabledBackgroundColor(appkit::ColorPtr color) {
    disabledBackgroundColor_ = std::move(color);
    setNeedsDisplay(true);
}

void BaseButton::setTitleFont(appkit::FontPtr font) {
    titleFont_ = std::move(font);
    if (titleFont_) setAttributedTitle(withFont(attributedTitle(), titleFont_));
}

void BaseButton::setTextColor(appkit::ColorPtr color) {
    textColor_ = std::move(color);
    if (textColor_) setAttributedTitle(withColor(attributedTitle(), textColor_));
}

void BaseButton::setBorderColor(appkit::ColorPtr color) {
    borderColor_ = std::move(color);
    setNeedsDisplay(true);
}

void BaseButton::commonInit() {
    // Colour first, then font. Both are null in a new button, so this only acts once a subclass or
    // the layout file has set them.
    if (textColor_) setAttributedTitle(withColor(attributedTitle(), textColor_));
    if (titleFont_) setAttributedTitle(withFont(attributedTitle(), titleFont_));
}

// A button read from a layout file is made as from an archive: its initialiser finishes with
// commonInit once the file's attributes are in.
void BaseButton::configureFromLayout(const nlohmann::json& node, appkit::LayoutContext& context) {
    appkit::Button::configureFromLayout(node, context);
    commonInit();
}
