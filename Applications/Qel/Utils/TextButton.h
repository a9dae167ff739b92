#pragma once
// A borderless button with a blue medium-weight title that acts on the first click.

#include "AppKit/Button.h"

class TextButton : public appkit::Button {
    QEL_OBJECT_CLASS("TextButton")
public:
    TextButton();
    explicit TextButton(const appkit::Rect& frame);

    bool acceptsFirstMouse(const appkit::EventPtr&) const override { return true; }
    void setTitle(const std::string& title) override;
    void configureFromLayout(const nlohmann::json& node, appkit::LayoutContext& context) override;

private:
    void commonInit();
};
