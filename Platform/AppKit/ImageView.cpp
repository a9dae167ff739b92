/*
 * Applies the common view keys first; the "image" key then replaces the image only when the
 * picture exists.
 */
#include "AppKit/ImageView.h"

#include "AppKit/LayoutLoader.h"

namespace appkit {

QEL_REGISTER_CLASS(ImageView, "NSView");

void ImageView::configureFromLayout(const nlohmann::json& node, LayoutContext& context) {
    View::configureFromLayout(node, context);
    if (auto img = context.image(node, "image")) image_ = img;
}

}  // namespace appkit
