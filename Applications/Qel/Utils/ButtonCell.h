#pragma once
// Draws a ColoredButton: a rounded, filled and bordered background, then the title and image.
// Anything else, or a state without its colour, or an empty title, is drawn as a standard cell.

#include "AppKit/Button.h"

class ButtonCell : public appkit::ButtonCell {
    QEL_OBJECT_CLASS("ButtonCell")
public:
    ButtonCell() = default;
    static std::shared_ptr<ButtonCell> initTextCell(const std::string& title);
    static std::shared_ptr<ButtonCell> initImageCell(appkit::ImagePtr image);

    double cornerRadius = 5.0;
    double kBorderWidth = 1.0;

    void drawInterior(const appkit::Rect& cellFrame, appkit::View& controlView) override;
    void drawFocusRingMask(const appkit::Rect& cellFrame, appkit::View& controlView) override;
};
