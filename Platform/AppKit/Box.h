/*
 * Declares Box as a View whose appearance setters store the value and mark the box for redisplay.
 * setContentView and setFrame are defined out of line because they also resize the content view to
 * the box's bounds.
 */
#pragma once
// A box: a container whose one content view fills it.

#include "AppKit/View.h"

namespace appkit {

enum class BoxType { Primary = 0, Separator = 2, Custom = 4 };

class Box : public View {
    QEL_OBJECT_CLASS("NSBox")
public:
    using View::View;

    // Null when the box is empty.
    const ViewPtr& contentView() const { return contentView_; }
    // Replaces the content view (none empties the box); the new one is sized to the box.
    void setContentView(const ViewPtr& view);
    void setFrame(const Rect& frame) override;

    BoxType boxType() const { return boxType_; }
    // Unlike the other setters, this one does not mark the box for redisplay.
    void setBoxType(BoxType t) { boxType_ = t; }
    bool isTransparent() const { return transparent_; }
    void setTransparent(bool t) {
        transparent_ = t;
        setNeedsDisplay(true);
    }
    const ColorPtr& fillColor() const { return fillColor_; }
    void setFillColor(ColorPtr c) {
        fillColor_ = std::move(c);
        setNeedsDisplay(true);
    }
    const ColorPtr& borderColor() const { return borderColor_; }
    void setBorderColor(ColorPtr c) {
        borderColor_ = std::move(c);
        setNeedsDisplay(true);
    }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r) {
        cornerRadius_ = r;
        setNeedsDisplay(true);
    }
    const std::string& title() const { return title_; }
    void setTitle(std::string t) {
        title_ = std::move(t);
        setNeedsDisplay(true);
    }

    void configureFromLayout(const nlohmann::json& node, LayoutContext& context) override;

private:
    ViewPtr contentView_;
    // Custom is also what configureFromLayout picks for an unknown boxType.
    BoxType boxType_ = BoxType::Custom;
    bool transparent_ = false;
    ColorPtr fillColor_;
    ColorPtr borderColor_;
    double cornerRadius_ = 0;
    std::string title_;
};

}  // namespace appkit
