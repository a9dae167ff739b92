#pragma once
// A push button that keeps its colours for ButtonCell and restyles its title with its own font
// and text colour.

#include "AppKit/Button.h"
#include "ColoredButton.h"

class BaseButton : public appkit::Button, public ColoredButton {
    QEL_OBJECT_CLASS("BaseButton")
public:
    BaseButton();
    explicit BaseButton(const appkit::Rect& frame);

    appkit::ColorPtr backgroundColor() const override { return backgroundColor_; }
    void setBackgroundColor(appkit::ColorPtr color);
    appkit::ColorPtr disabledBackgroundColor() const override { return disabledBackgroundColor_; }
    void setDisabledBackgroundColor(appkit::ColorPtr color);
    const appkit::FontPtr& titleFont() const { return titleFont_; }
    // A font or colour rebuilds the title with it; none leaves the title as it is.
    void setTitleFont(appkit::FontPtr font);
    const appkit::ColorPtr& textColor() const { return textColor_; }
    void setTextColor(appkit::ColorPtr color);
    appkit::ColorPtr borderColor() const override { return borderColor_; }
    void setBorderColor(appkit::ColorPtr color);

    // Runs at the end of both ways of making a button (with a frame, from a layout file).
    virtual void commonInit();

    void configureFromLayout(const nlohmann::json& node, appkit::LayoutContext& context) override;

private:
    appkit::ColorPtr backgroundColor_;
    appkit::ColorPtr disabledBackgroundColor_;
    appkit::FontPtr titleFont_;
    appkit::ColorPtr textColor_;
    appkit::ColorPtr borderColor_;
};
