#pragma once
// Paints a window's view tree through cairo and pango. Drawing happens in a top-left, y-down
// space per view, so text and images come out upright whatever the views' flipping.

#include <functional>
#include <memory>
#include <string>

#include "AppKit/Geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace appkit {

class View;
class Window;
class Color;
class Font;

class Renderer {
public:
    // Paints `window` (its background, then its content view) into `cr`, whose origin is the
    // window's top-left corner, and clears the window's and views' needs-display marks.
    static void paintWindow(Window& window, cairo_t* cr);
    // Paints `view` and its subviews into `cr`, whose origin is the view's top-left corner.
    static void paintView(View& view, cairo_t* cr);

    // Views of a class the toolkit cannot draw itself (a web view) are drawn by a painter
    // registered for that class name; `size` is the view's size in points.
    using Painter = std::function<void(View& view, cairo_t* cr, Size size)>;
    static void registerPainter(const std::string& className, Painter painter);

    // The shadow a window casts under `image` (its painting, drawn at `x`, `y` in `cr`).
    static void paintWindowShadow(cairo_t* cr, cairo_surface_t* image, double x, double y);

    // Helpers shared with painters.
    static void setSourceColor(cairo_t* cr, const Color& color);
    static void roundedRectangle(cairo_t* cr, const Rect& rect, double radius);
    // Draws `text` in `font` inside `box` (top-left based), wrapping into at most `maxLines`
    // (0: no limit), aligned left, centre or right (0, 1, 2), vertically centred when asked.
    static void drawText(cairo_t* cr, const std::string& text, const Font* font, const Color& color, const Rect& box,
                         int maxLines, int alignment, bool centreVertically);
};

}  // namespace appkit
