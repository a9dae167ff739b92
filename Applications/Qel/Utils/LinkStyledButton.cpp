/*
 * Keeps a button borderless however it is made, reapplies the optional font and colour to each new
 * title, and makes its whole bounds show the pointing hand.
 */
#include "LinkStyledButton.h"

#include "NSAttributedString+Extensions.h"

QEL_REGISTER_CLASS(LinkStyledButton, "NSButton");

LinkStyledButton::LinkStyledButton() { setBordered(false); }
LinkStyledButton::LinkStyledButton(const appkit::Rect& frame) : appkit::Button(frame) { setBordered(false); }

void LinkStyledButton::setTitle(const std::string& title) {
    appkit::Button::setTitle(title);
    // Font goes first, then colour: each step rebuilds the title from its first character's
    // attributes, so the colour step keeps the font just set.
    if (textFont) setAttributedTitle(withFont(attributedTitle(), textFont));
    if (textColor) setAttributedTitle(withColor(attributedTitle(), textColor));
}

void LinkStyledButton::resetCursorRects() {
    // Clears the earlier rects so a resized button leaves no stale area.
    discardCursorRects();
    addCursorRect(bounds(), "pointingHand");
}

void LinkStyledButton::configureFromLayout(const nlohmann::json& node, appkit::LayoutContext& context) {
    appkit::Button::configureFromLayout(node, context);
    // Set after the base call so no border setting from the layout wins.
    setBordered(false);
}
