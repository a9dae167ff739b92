/*
 * Derives a button's look from its ButtonKind. apply() sets the text, fill, disabled fill and
 * border colours, the bezel and the shadow. setTitle and setEnabled redo the parts they affect, so
 * a new title or a disable keeps the kind's styling. commonInit applies the current kind (primary
 * unless changed) and the standard title font.
 */
#include "Button.h"

#include "NSColor+Extensions.h"
#include "NSFont+Extensions.h"

QEL_REGISTER_CLASS(Button, "BaseButton");

Button::Button() { Button::commonInit(); }
Button::Button(const appkit::Rect& frame) : BaseButton(frame) { Button::commonInit(); }

void Button::setKind(ButtonKind kind) {
    kind_ = kind;
    apply(kind);
}

appkit::ColorPtr Button::textColorFor(ButtonKind kind) {
    switch (kind) {
        case ButtonKind::primary:
        case ButtonKind::share: return NSColor::QelButtonTextColor();
        case ButtonKind::secondary:
        case ButtonKind::text: return NSColor::QelSecondaryButtonTextColor();
        case ButtonKind::advertising: return appkit::Color::white();
    }
    // Reached only for a value outside the listed kinds, which gives no colour.
    return nullptr;
}

void Button::apply(ButtonKind kind) {
    // The shadow follows kind_, not the argument, so calling apply() directly with another kind
    // changes the colours but not the shadow.
    updateShadow();
    setTextColor(textColorFor(kind));
    setBackgroundColor(::backgroundColor(kind));
    // Text buttons get no disabled fill, so ButtonCell uses the stock drawing for them when
    // disabled.
    setDisabledBackgroundColor(kind == ButtonKind::text ? nullptr : NSColor::QelButtonDisabledColor());
    setBorderColor(kind == ButtonKind::secondary ? NSColor::QelSecondaryButtonBorderColor() : nullptr);
    setBordered(kind != ButtonKind::text);
}

const std::shared_ptr<appkit::ProgressIndicator>& Button::progressIndicator() {
    if (!progressIndicator_) progressIndicator_ = std::make_shared<appkit::ProgressIndicator>();
    return progressIndicator_;
}

void Button::setTitle(const std::string& title) {
    BaseButton::setTitle(title);
    // The base call sets a new title, so the kind's colour and the title font are reapplied after
    // it.
    setTextColor(textColorFor(kind_));
    setTitleFont(NSFont::ButtonTitleFont());
}

void Button::setEnabled(bool enabled) {
    BaseButton::setEnabled(enabled);
    setBorderColor(enabled && kind_ == ButtonKind::secondary ? NSColor::QelSecondaryButtonBorderColor() : nullptr);
    if (enabled) setTextColor(textColorFor(kind_));
    else setTextColor(kind_ == ButtonKind::text ? nullptr : NSColor::QelButtonTextColor());
    updateShadow();
}

void Button::updateShadow() {
    // Only enabled primary and advertising buttons cast a shadow; every other case clears it.
    if ((kind_ == ButtonKind::primary || kind_ == ButtonKind::advertising) && isEnabled())
        setShadow(appkit::Shadow{appkit::Color::black()->colorWithAlphaComponent(0.4), {1, 5}, 7});
    else setShadow(std::nullopt);
}

void Button::commonInit() {
    apply(kind_);
    setTitleFont(NSFont::ButtonTitleFont());
    setIgnoresMultiClick(true);
    setTranslatesAutoresizingMaskIntoConstraints(false);
    // Runs last, so BaseButton folds the colour and font just set into the title once more.
    BaseButton::commonInit();
}
