/*
 * A view holding one image. Setting the image marks the view for redisplay, and a layout node may
 * name the picture through its "image" key.
 */
#pragma once

#include "AppKit/Image.h"
#include "AppKit/View.h"

namespace appkit {

class ImageView : public View {
    QEL_OBJECT_CLASS("NSImageView")
public:
    using View::View;
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image) {
        image_ = std::move(image);
        setNeedsDisplay(true);
    }

    void configureFromLayout(const nlohmann::json& node, LayoutContext& context) override;

private:
    ImagePtr image_;
};

}  // namespace appkit
