/*
 * Declares controls, which keep a weakly held target, an optional action name, an enabled flag, a
 * string value, a font and an alignment, and text fields, which add colours, editing flags and a
 * line limit. Setters that change how a control looks call setNeedsDisplay(true); setters of
 * behaviour only store the value. Subclasses override the virtual value accessors, as Button maps
 * its string value to its title.
 */
#pragma once
// Controls: views with a value, a font, enabled state and a target/action pair.

#include <optional>
#include <string>

#include "AppKit/Font.h"
#include "AppKit/View.h"

namespace appkit {

enum class TextAlignment { Left = 0, Right = 1, Center = 2, Justified = 3, Natural = 4 };

class Control : public View {
    QEL_OBJECT_CLASS("NSControl")
public:
    using View::View;

    // Locking the weak reference gives null once the target is gone; the control never keeps its
    // target alive.
    std::shared_ptr<foundation::Object> target() const { return target_.lock(); }
    void setTarget(const std::shared_ptr<foundation::Object>& target) { target_ = target; }
    // No value means no action, and sendAction() then returns false.
    const std::optional<std::string>& action() const { return action_; }
    void setAction(std::optional<std::string> selector) { action_ = std::move(selector); }
    // Calls the action on the target by name, with this control as the sender. False when there
    // is no target or it has no such action.
    bool sendAction();
    // Sends any selector to any target, apart from the stored pair; a null target returns false.
    bool sendAction(const std::string& selector, const std::shared_ptr<foundation::Object>& target);

    virtual bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    virtual std::string stringValue() const { return stringValue_; }
    virtual void setStringValue(const std::string& value);
    const FontPtr& font() const { return font_; }
    virtual void setFont(FontPtr font);
    TextAlignment alignment() const { return alignment_; }
    void setAlignment(TextAlignment a) {
        alignment_ = a;
        setNeedsDisplay(true);
    }
    bool ignoresMultiClick() const { return ignoresMultiClick_; }
    void setIgnoresMultiClick(bool flag) { ignoresMultiClick_ = flag; }

    void configureFromLayout(const nlohmann::json& node, LayoutContext& context) override;

protected:
    // The value the base stringValue() returns; Button's overrides read its title instead.
    std::string stringValue_;

private:
    std::weak_ptr<foundation::Object> target_;
    std::optional<std::string> action_;
    bool enabled_ = true;
    // Each control asks for the 13-point system font when constructed: a named face found through
    // fontconfig, or the generic fallback.
    FontPtr font_ = Font::systemFontOfSize(13);
    // Natural is also what an unrecognised layout alignment becomes.
    TextAlignment alignment_ = TextAlignment::Natural;
    bool ignoresMultiClick_ = false;
};

class TextField : public Control {
    QEL_OBJECT_CLASS("NSTextField")
public:
    using Control::Control;
    static std::shared_ptr<TextField> labelWithString(const std::string& text);

    const ColorPtr& textColor() const { return textColor_; }
    void setTextColor(ColorPtr c) {
        textColor_ = std::move(c);
        setNeedsDisplay(true);
    }
    const ColorPtr& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(ColorPtr c) {
        backgroundColor_ = std::move(c);
        setNeedsDisplay(true);
    }
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool f) {
        drawsBackground_ = f;
        setNeedsDisplay(true);
    }
    bool isEditable() const { return editable_; }
    // Editable and selectable change no drawing, so these setters don't call setNeedsDisplay.
    void setEditable(bool f) { editable_ = f; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool f) { selectable_ = f; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool f) {
        bordered_ = f;
        setNeedsDisplay(true);
    }
    // 0 means as many lines as the text needs.
    int maximumNumberOfLines() const { return maximumNumberOfLines_; }
    void setMaximumNumberOfLines(int n) {
        maximumNumberOfLines_ = n;
        setNeedsDisplay(true);
    }

    void configureFromLayout(const nlohmann::json& node, LayoutContext& context) override;

private:
    // A new field draws black text and no background until drawsBackground is set or a layout
    // gives a fieldBackgroundColor.
    ColorPtr textColor_ = Color::black();
    ColorPtr backgroundColor_ = Color::clear();
    bool drawsBackground_ = false;
    bool editable_ = false;
    bool selectable_ = false;
    bool bordered_ = false;
    int maximumNumberOfLines_ = 0;
};

}  // namespace appkit
