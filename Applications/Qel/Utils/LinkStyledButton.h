#pragma once
// A borderless button that shows the pointing hand over its whole bounds.

#include "AppKit/Button.h"

class LinkStyledButton : public appkit::Button {
    QEL_OBJECT_CLASS("LinkStyledButton")
public:
    LinkStyledButton();
    explicit LinkStyledButton(const appkit::Rect& frame);

    appkit::FontPtr textFont;
    appkit::ColorPtr textColor;

    void setTitle(const std::string& title) override;
    void resetCursorRects() override;
    void configureFromLayout(const nlohmann::json& node, appkit::LayoutContext& context) override;
};
