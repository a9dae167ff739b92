#pragma once
// Push buttons. A press tracks the mouse until it is released and sends the action when the
// release is inside the button.

#include <optional>
#include <string>

#include "AppKit/AttributedString.h"
#include "AppKit/Control.h"
#include "AppKit/Image.h"

namespace appkit {

struct Shadow {
    ColorPtr color;
    Size offset;
    double blurRadius = 0;
};

enum class FocusRingType { Default = 0, None = 1, Exterior = 2 };
enum class ControlState { Off = 0, On = 1, Mixed = -1 };

class ButtonCell;

class Button : public Control {
    QEL_OBJECT_CLASS("NSButton")
public:
    using Control::Control;
    static std::shared_ptr<Button> buttonWithTitle(const std::string& title,
                                                   const std::shared_ptr<foundation::Object>& target,
                                                   std::optional<std::string> action);

    virtual std::string title() const { return title_; }
    virtual void setTitle(const std::string& title);
    // The title with its attributes; without one set, the plain title in the button's font.
    AttributedStringPtr attributedTitle() const;
    virtual void setAttributedTitle(const AttributedStringPtr& title);
    std::string stringValue() const override { return title_; }
    void setStringValue(const std::string& value) override { setTitle(value); }
    bool isBordered() const { return bordered_; }
    void setBordered(bool b) {
        bordered_ = b;
        setNeedsDisplay(true);
    }
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image) {
        image_ = std::move(image);
        setNeedsDisplay(true);
    }
    ControlState state() const { return state_; }
    void setState(ControlState s) {
        state_ = s;
        setNeedsDisplay(true);
    }
    bool isHighlighted() const { return highlighted_; }
    const std::optional<Shadow>& shadow() const { return shadow_; }
    void setShadow(std::optional<Shadow> s) {
        shadow_ = std::move(s);
        setNeedsDisplay(true);
    }
    FocusRingType focusRingType() const { return focusRingType_; }
    void setFocusRingType(FocusRingType t) { focusRingType_ = t; }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string k) { keyEquivalent_ = std::move(k); }
    const std::shared_ptr<ButtonCell>& cell() const { return cell_; }
    void setCell(const std::shared_ptr<ButtonCell>& cell);

    // Sends the action as a click would (when enabled).
    void performClick(const std::shared_ptr<foundation::Object>& sender = nullptr);
    void mouseDown(const EventPtr& event) override;
    bool acceptsFirstResponder() const override { return true; }

    void configureFromLayout(const nlohmann::json& node, LayoutContext& context) override;

private:
    std::string title_;
    AttributedStringPtr attributedTitle_;
    bool bordered_ = true;
    ImagePtr image_;
    ControlState state_ = ControlState::Off;
    bool highlighted_ = false;
    std::optional<Shadow> shadow_;
    FocusRingType focusRingType_ = FocusRingType::Default;
    std::string keyEquivalent_;
    std::shared_ptr<ButtonCell> cell_;
};

// The part of a button that holds its title, image and enabled state for drawing.
class ButtonCell : public Responder {
    QEL_OBJECT_CLASS("NSButtonCell")
public:
    ButtonCell() = default;
    static std::shared_ptr<ButtonCell> initTextCell(const std::string& title);
    static std::shared_ptr<ButtonCell> initImageCell(ImagePtr image);

    virtual std::string title() const { return title_; }
    virtual void setTitle(const std::string& t) { title_ = t; }
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr i) { image_ = std::move(i); }
    virtual bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool e) { enabled_ = e; }
    std::shared_ptr<Button> controlView() const { return controlView_.lock(); }
    // Where the image goes inside `bounds`: its own size, centred.
    virtual Rect imageRectForBounds(const Rect& bounds) const;

    // Drawing into the current graphics context. The standard interior records itself as one
    // operation; subclasses draw their own and call the title and image drawing.
    virtual void drawInterior(const Rect& cellFrame, View& controlView);
    virtual void drawTitle(const AttributedStringPtr& title, const Rect& frame, View& controlView);
    virtual void drawImage(const ImagePtr& image, const Rect& frame, View& controlView);
    virtual void drawFocusRingMask(const Rect& cellFrame, View& controlView);

    void configureFromLayout(const nlohmann::json& node, LayoutContext& context) override;

private:
    friend class Button;
    std::string title_;
    ImagePtr image_;
    bool enabled_ = true;
    std::weak_ptr<Button> controlView_;
};

}  // namespace appkit
