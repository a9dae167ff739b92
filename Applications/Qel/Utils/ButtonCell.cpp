/*
 * Draws a ColoredButton as a filled rounded rectangle with an optional border, followed by the
 * control's attributed title and its image. A control that is not a ColoredButton, has no fill for
 * its enabled state, or has an empty title gets the stock cell drawing instead. The focus ring
 * traces the same rounded shape.
 */
#include "ButtonCell.h"

#include "AppKit/GraphicsContext.h"
#include "ColoredButton.h"

QEL_REGISTER_CLASS(ButtonCell, "NSButtonCell");

std::shared_ptr<ButtonCell> ButtonCell::initTextCell(const std::string& title) {
    auto c = std::make_shared<ButtonCell>();
    c->setTitle(title);
    return c;
}

std::shared_ptr<ButtonCell> ButtonCell::initImageCell(appkit::ImagePtr image) {
    auto c = std::make_shared<ButtonCell>();
    c->setImage(std::move(image));
    return c;
}

void ButtonCell::drawInterior(const appkit::Rect& cellFrame, appkit::View& controlView) {
    auto control = this->controlView();
    // Colours come from the control that owns the cell, not from the view passed in.
    auto* colored = dynamic_cast<ColoredButton*>(control.get());
    bool enabled = control && control->isEnabled();
    appkit::ColorPtr fill =
        colored ? (enabled ? colored->backgroundColor() : colored->disabledBackgroundColor()) : nullptr;
    // Text buttons and untitled image buttons reach the stock drawing through this check.
    if (!fill || title().empty()) {
        appkit::ButtonCell::drawInterior(cellFrame, controlView);
        return;
    }
    appkit::BezierPath::roundedRect(cellFrame, cornerRadius, cornerRadius).fill(fill);
    if (auto border = colored->borderColor()) {
        // Strokes are centred on the path, so the half-point inset draws the border inward from
        // the frame's edge.
        auto path = appkit::BezierPath::roundedRect(cellFrame.insetBy(0.5, 0.5), cornerRadius, cornerRadius);
        path.lineWidth = kBorderWidth;
        path.stroke(border);
    }
    // Drawing the control's attributed title keeps the font and colour that BaseButton folded in.
    drawTitle(control->attributedTitle(), cellFrame, controlView);
    if (image()) drawImage(image(), imageRectForBounds(cellFrame), controlView);
}

// Uses the same corner radius as the fill, so the ring follows the button's outline.
void ButtonCell::drawFocusRingMask(const appkit::Rect& cellFrame, appkit::View&) {
    appkit::BezierPath::roundedRect(cellFrame, cornerRadius, cornerRadius)
        .stroke(appkit::Color::selectedControlColor());
}
