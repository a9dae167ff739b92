/*
 * A button holds a plain title, an optional attributed title and an optional ButtonCell, and keeps
 * one title string shared by all three. mouseDown tracks a press by taking events from the window
 * until the release, and sends the action only if the mouse is released inside the button. The
 * cell's draw methods record operations into the current graphics context and do nothing when
 * there is none.
 */
#include "AppKit/Button.h"

#include "AppKit/GraphicsContext.h"
#include "AppKit/LayoutLoader.h"
#include "AppKit/Window.h"

namespace appkit {

QEL_REGISTER_CLASS(Button, "NSControl");
QEL_REGISTER_CLASS(ButtonCell, "NSObject");

std::shared_ptr<Button> Button::buttonWithTitle(const std::string& title,
                                                const std::shared_ptr<foundation::Object>& target,
                                                std::optional<std::string> action) {
    // New buttons start with an 80 × 24 frame at the origin.
    auto b = std::make_shared<Button>(Rect{0, 0, 80, 24});
    b->setTitle(title);
    b->setTarget(target);
    b->setAction(std::move(action));
    return b;
}

void Button::setTitle(const std::string& title) {
    title_ = title;
    // A plain title drops the attributed one, so attributedTitle() rebuilds it from this text and
    // the button's font.
    attributedTitle_.reset();
    if (cell_) cell_->setTitle(title);
    setNeedsDisplay(true);
}

AttributedStringPtr Button::attributedTitle() const {
    // Without a stored attributed title, a new one is built on each call; an empty title gives one
    // with no runs.
    if (attributedTitle_) return attributedTitle_;
    AttributeDictionary attributes;
    if (font()) attributes[kFontAttributeName] = font();
    return AttributedString::initWithString(title_, std::move(attributes));
}

void Button::setAttributedTitle(const AttributedStringPtr& title) {
    attributedTitle_ = title;
    // A null attributed title clears the plain title to empty.
    title_ = title ? title->string() : std::string();
    if (cell_) cell_->setTitle(title_);
    setNeedsDisplay(true);
}

void Button::setCell(const std::shared_ptr<ButtonCell>& cell) {
    cell_ = cell;
    if (cell) {
        // The cell gets a back pointer to this button. A button with no title takes the cell's
        // title; otherwise the button's title is pushed to the cell. A null cell leaves the title
        // unchanged.
        cell->controlView_ = std::static_pointer_cast<Button>(shared_from_this());
        // The button's title and the cell's are one: the cell draws what the button shows.
        if (title_.empty()) title_ = cell->title();
        else cell->setTitle(title_);
    }
}

void Button::performClick(const std::shared_ptr<foundation::Object>&) {
    // The sender is ignored, and a disabled button does nothing.
    if (isEnabled()) sendAction();
}

void Button::mouseDown(const EventPtr& event) {
    if (!isEnabled()) return;
    auto w = window();
    if (!w) return;
    // The strong reference keeps the button alive through tracking and sendAction, even if it is
    // removed from its superview in between.
    auto keep = std::static_pointer_cast<Button>(shared_from_this());
    // Track until the release: the click counts when the button is let go over it.
    highlighted_ = true;
    setNeedsDisplay(true);
    bool inside = true;
    for (;;) {
        // Only drags and the release are taken. A null event ends tracking with the last inside
        // state, and the highlight follows the pointer.
        auto next = w->nextEvent(eventMask(EventType::LeftMouseUp) | eventMask(EventType::LeftMouseDragged));
        if (!next) break;
        Point p = convertPointFromView(next->locationInWindow(), nullptr);
        inside = mouseInRect(p, bounds());
        highlighted_ = inside;
        if (next->type() == EventType::LeftMouseUp) break;
    }
    highlighted_ = false;
    setNeedsDisplay(true);
    // When ignoresMultiClick is set, the later presses of a double click (clickCount 2 or more)
    // send nothing.
    if (inside && (!ignoresMultiClick() || event->clickCount() <= 1)) sendAction();
}

void Button::configureFromLayout(const nlohmann::json& node, LayoutContext& context) {
    Control::configureFromLayout(node, context);
    // The title is not pushed to the cell here; if a cell is set below, setCell pushes this title
    // to it when the title is not empty.
    if (auto v = context.string(node, "title")) {
        title_ = *v;
        attributedTitle_.reset();
    }
    if (auto v = context.boolean(node, "bordered")) bordered_ = *v;
    if (auto img = context.image(node, "image")) image_ = img;
    if (auto v = context.string(node, "keyEquivalent")) keyEquivalent_ = *v;
    // Any focusRingType other than "none" becomes Default. A cell that is not a button cell only
    // gives a warning, whereas a box's bad content view fails the load.
    if (auto v = context.string(node, "focusRingType"))
        focusRingType_ = *v == "none" ? FocusRingType::None : FocusRingType::Default;
    if (const auto* cellNode = context.child(node, "cell")) {
        auto cell = std::dynamic_pointer_cast<ButtonCell>(context.makeObject(*cellNode));
        if (cell) setCell(cell);
        else if (!context.failed()) context.warn("a button's \"cell\" is not a button cell");
    }
}

std::shared_ptr<ButtonCell> ButtonCell::initTextCell(const std::string& title) {
    auto c = std::make_shared<ButtonCell>();
    c->title_ = title;
    return c;
}

std::shared_ptr<ButtonCell> ButtonCell::initImageCell(ImagePtr image) {
    auto c = std::make_shared<ButtonCell>();
    c->image_ = std::move(image);
    return c;
}

Rect ButtonCell::imageRectForBounds(const Rect& bounds) const {
    Size s = image_ ? image_->size() : Size{};
    // Centres the image in the bounds. Example: bounds {0, 0, 80, 24} and a 16 × 16 image give
    // {32, 4, 16, 16}; no image gives a zero-size rect at the centre.
    return {bounds.midX() - s.width / 2, bounds.midY() - s.height / 2, s.width, s.height};
}

void ButtonCell::drawInterior(const Rect& cellFrame, View&) {
    if (auto* c = GraphicsContext::current())
        c->record({DrawOperation::Kind::StandardInterior, cellFrame, 0, 0, nullptr, title(), nullptr});
}

// The colour and font come from the first byte only; a null title records empty text with no
// colour or font.
void ButtonCell::drawTitle(const AttributedStringPtr& title, const Rect& frame, View&) {
    if (auto* c = GraphicsContext::current())
        c->record({DrawOperation::Kind::Title, frame, 0, 0, title ? title->foregroundColorAtIndex(0) : nullptr,
                   title ? title->string() : std::string(), title ? title->fontAtIndex(0) : nullptr});
}

void ButtonCell::drawImage(const ImagePtr& image, const Rect& frame, View&) {
    if (auto* c = GraphicsContext::current())
        c->record({DrawOperation::Kind::Image, frame, 0, 0, nullptr, image ? image->name() : std::string(), nullptr});
}

void ButtonCell::drawFocusRingMask(const Rect& cellFrame, View&) {
    if (auto* c = GraphicsContext::current())
        c->record({DrawOperation::Kind::StandardFocusRingMask, cellFrame, 0, 0, nullptr, {}, nullptr});
}

// Keys not present keep the cell's current values.
void ButtonCell::configureFromLayout(const nlohmann::json& node, LayoutContext& context) {
    Responder::configureFromLayout(node, context);
    if (auto v = context.string(node, "title")) title_ = *v;
    if (auto img = context.image(node, "image")) image_ = img;
    if (auto v = context.boolean(node, "enabled")) enabled_ = *v;
}

}  // namespace appkit
