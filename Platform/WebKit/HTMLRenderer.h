#pragma once
// Draws a web view's page through litehtml, with pango for text and cairo for boxes. Pictures
// and style sheets from the network are not fetched: a notification's page is drawn from what it
// carries.

#include <string>

#include "AppKit/Geometry.h"

typedef struct _cairo cairo_t;

namespace webkit {

class HTMLRenderer {
public:
    // Lays `html` out at `size.width` and draws it into `cr` (origin: the top-left corner), on an
    // opaque page: white unless the page sets its own background. Returns the laid-out height.
    static int draw(const std::string& html, cairo_t* cr, appkit::Size size);
};

}  // namespace webkit
