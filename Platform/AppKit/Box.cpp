/*
 * The box keeps its one content view sized to its bounds, both in setContentView and on every
 * setFrame. It reads its appearance and content view from a layout node.
 */
#include "AppKit/Box.h"

#include "AppKit/LayoutLoader.h"

namespace appkit {

QEL_REGISTER_CLASS(Box, "NSView");

void Box::setContentView(const ViewPtr& view) {
    // Setting the same view again returns early without a redisplay. The old view is removed only
    // if it is still this box's subview.
    if (view == contentView_) return;
    if (contentView_ && contentView_->superview().get() == this) contentView_->removeFromSuperview();
    contentView_ = view;
    if (view) {
        view->setFrame(bounds());
        addSubview(view);
    }
    setNeedsDisplay(true);
}

void Box::setFrame(const Rect& frame) {
    // The base frame is set first so that bounds() already has the new size.
    View::setFrame(frame);
    if (contentView_) contentView_->setFrame(bounds());
}

// Keys not present keep their current values, and an unknown boxType string becomes Custom. If the
// content view is not a view the load fails, unless it had already failed, in which case the first
// error is kept.
void Box::configureFromLayout(const nlohmann::json& node, LayoutContext& context) {
    View::configureFromLayout(node, context);
    if (auto v = context.boolean(node, "transparent")) transparent_ = *v;
    if (auto c = context.color(node, "fillColor")) fillColor_ = c;
    if (auto c = context.color(node, "boxBorderColor")) borderColor_ = c;
    if (auto v = context.number(node, "boxCornerRadius")) cornerRadius_ = *v;
    if (auto v = context.string(node, "title")) title_ = *v;
    if (auto v = context.string(node, "boxType"))
        boxType_ = *v == "primary" ? BoxType::Primary : *v == "separator" ? BoxType::Separator : BoxType::Custom;
    if (const auto* content = context.child(node, "contentView")) {
        auto view = std::dynamic_pointer_cast<View>(context.makeObject(*content));
        if (view) setContentView(view);
        else if (!context.failed()) context.fail("a box's \"contentView\" is not a view");
    }
}

}  // namespace appkit
