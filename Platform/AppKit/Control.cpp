/*
 * Sends a control's action to its target, marks controls for redrawing when their look changes,
 * and reads controls and text fields from layout nodes, where an absent key leaves the current
 * value.
 */
#include "AppKit/Control.h"

#include "AppKit/Bindings.h"
#include "AppKit/LayoutLoader.h"

namespace appkit {

QEL_REGISTER_CLASS(Control, "NSView");
QEL_REGISTER_CLASS(TextField, "NSControl");

bool Control::sendAction() {
    if (!action_) return false;
    // target() locks the weak reference, so a target that has been destroyed counts as none and
    // gives false.
    return sendAction(*action_, target());
}

bool Control::sendAction(const std::string& selector, const std::shared_ptr<foundation::Object>& target) {
    if (!target) return false;
    // The control itself is handed to the action as the sender.
    auto self = shared_from_this();
    return Bindings::shared().performAction(*target, selector, self);
}

void Control::setEnabled(bool enabled) {
    enabled_ = enabled;
    setNeedsDisplay(true);
}

void Control::setStringValue(const std::string& value) {
    stringValue_ = value;
    setNeedsDisplay(true);
}

void Control::setFont(FontPtr font) {
    font_ = std::move(font);
    setNeedsDisplay(true);
}

void Control::configureFromLayout(const nlohmann::json& node, LayoutContext& context) {
    // The view's own keys are read first; the keys below are assigned straight to the fields,
    // without the setters' redraw request.
    View::configureFromLayout(node, context);
    if (auto v = context.string(node, "stringValue")) stringValue_ = *v;
    if (auto v = context.boolean(node, "enabled")) enabled_ = *v;
    if (auto f = context.font(node, "font")) font_ = f;
    if (auto a = context.string(node, "alignment")) {
        if (*a == "left") alignment_ = TextAlignment::Left;
        else if (*a == "right") alignment_ = TextAlignment::Right;
        else if (*a == "center") alignment_ = TextAlignment::Center;
        else if (*a == "justified") alignment_ = TextAlignment::Justified;
        else alignment_ = TextAlignment::Natural;
    }
    if (auto action = context.string(node, "action")) {
        // The node's "target" value, present or not, is handed with the action name to the layout
        // context, which makes the connection.
        auto self = std::static_pointer_cast<Control>(shared_from_this());
        context.connectAction(self, context.value(node, "target"), *action);
    }
}

std::shared_ptr<TextField> TextField::labelWithString(const std::string& text) {
    auto field = std::make_shared<TextField>();
    // Going through the setter marks the new label for redrawing; the field defaults leave it
    // uneditable, unselectable and borderless.
    field->setStringValue(text);
    return field;
}

void TextField::configureFromLayout(const nlohmann::json& node, LayoutContext& context) {
    Control::configureFromLayout(node, context);
    if (auto c = context.color(node, "textColor")) textColor_ = c;
    if (auto c = context.color(node, "fieldBackgroundColor")) {
        backgroundColor_ = c;
        // A background colour from the layout also turns background drawing on, which is off by
        // default.
        drawsBackground_ = true;
    }
    if (auto v = context.boolean(node, "editable")) editable_ = *v;
    if (auto v = context.boolean(node, "selectable")) selectable_ = *v;
    if (auto v = context.boolean(node, "bordered")) bordered_ = *v;
    // The number is truncated to an int, so 2.9 becomes 2 lines.
    if (auto v = context.number(node, "maximumNumberOfLines")) maximumNumberOfLines_ = static_cast<int>(*v);
}

}  // namespace appkit
