/*
 * Paints windows and view trees through cairo, with pango for text. paintWindow clears the target,
 * fills the window background and hands the content view to paintTree. For each visible view,
 * paintTree fills the layer background, draws the class-specific content (a registered painter
 * first, else the built-in cases), recurses into subviews translated into a top-left, y-down
 * space, and then strokes the layer border. Buttons draw through their cell's drawInterior, and
 * paintOperation replays each recorded DrawOperation into cairo. Painters live in a process-wide
 * map, and decoded PNGs in a mutex-guarded cache that is never emptied.
 */
#include "AppKit/Renderer.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "AppKit/Box.h"
#include "AppKit/Button.h"
#include "AppKit/Color.h"
#include "AppKit/Control.h"
#include "AppKit/Font.h"
#include "AppKit/GraphicsContext.h"
#include "AppKit/Image.h"
#include "AppKit/ImageView.h"
#include "AppKit/TableView.h"
#include "AppKit/View.h"
#include "AppKit/Window.h"

namespace appkit {

namespace {

std::map<std::string, Renderer::Painter>& painters() {
    // Allocated once and never destroyed, so the map stays usable during static destruction.
    static auto* map = new std::map<std::string, Renderer::Painter>();
    return *map;
}

// Returns the painter of the first registered class name the view is a kind of, in the map's
// alphabetical key order rather than by how specific the class is; a view matching two names gets
// the one that sorts first.
const Renderer::Painter* painterFor(View& view) {
    auto& map = painters();
    if (map.empty()) return nullptr;
    for (const auto& [name, painter] : map)
        if (view.isKindOfClass(name)) return &painter;
    return nullptr;
}

// A colour counts only when present and not fully transparent, so null and zero-alpha colours skip
// the cairo work.
bool isVisible(const ColorPtr& c) { return c && c->alphaComponent() > 0; }

// Fills the rounded rect, then strokes it inset by half the border width so the whole line falls
// inside r; e.g. border 2 and radius 6 strokes r inset by 1 with radius 5. A null or clear fill or
// border, or a zero width, skips that part.
void fillAndStroke(cairo_t* cr, const Rect& r, double radius, const ColorPtr& fill, const ColorPtr& border,
                   double borderWidth) {
    if (isVisible(fill)) {
        Renderer::roundedRectangle(cr, r, radius);
        Renderer::setSourceColor(cr, *fill);
        cairo_fill(cr);
    }
    if (isVisible(border) && borderWidth > 0) {
        double inset = borderWidth / 2;
        Renderer::roundedRectangle(cr, r.insetBy(inset, inset), std::max(0.0, radius - inset));
        Renderer::setSourceColor(cr, *border);
        cairo_set_line_width(cr, borderWidth);
        cairo_stroke(cr);
    }
}

// Loaded pictures, kept for the life of the process: a banner repaints the same icon often.
cairo_surface_t* pictureSurface(const std::string& path) {
    // Guards the cache; the returned surfaces are shared by every caller and never destroyed.
    static std::mutex mutex;
    static auto* cache = new std::map<std::string, cairo_surface_t*>();
    std::lock_guard lock(mutex);
    if (auto it = cache->find(path); it != cache->end()) return it->second;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        s = nullptr;
    }
    (*cache)[path] = s;
    return s;
}

// Centres the picture in box and shrinks it to fit, but never enlarges it; a path-less image, an
// unloadable file or an empty box draws nothing.
void drawImage(cairo_t* cr, const Image& image, const Rect& box) {
    if (!image.path()) return;
    cairo_surface_t* s = pictureSurface(*image.path());
    if (!s) return;
    double iw = cairo_image_surface_get_width(s), ih = cairo_image_surface_get_height(s);
    if (iw <= 0 || ih <= 0 || box.isEmpty()) return;
    // E.g. a 64x64 picture in a 32x100 box gets scale min(0.5, 1.5625, 1) = 0.5, is drawn 32x32
    // and is offset (100-32)/2 = 34 down.
    double scale = std::min({box.width() / iw, box.height() / ih, 1.0});
    double w = iw * scale, h = ih * scale;
    cairo_save(cr);
    cairo_translate(cr, box.minX() + (box.width() - w) / 2, box.minY() + (box.height() - h) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Maps an alignment to drawText's codes; any alignment other than Center or Right falls back to 0
// (left).
int alignmentIndex(TextAlignment a) {
    switch (a) {
        case TextAlignment::Center: return 1;
        case TextAlignment::Right: return 2;
        default: return 0;
    }
}

// A plain button's look: a light bezel unless a layer fill stands in for it, its image, and its
// title in the title's own colour, else in light text on a dark fill and dark text otherwise.
void drawStandardInterior(cairo_t* cr, Button& button, const Rect& box) {
    // A visible layer background takes the place of the bezel and also decides between light and
    // dark default title text below.
    bool layerFilled = isVisible(button.layer().backgroundColor);
    if (button.isBordered() && !layerFilled) {
        auto fill = button.isHighlighted() ? Color::selectedControlColor() : Color::white();
        fillAndStroke(cr, box.insetBy(0.5, 0.5), 5, fill, Color::colorWithRGB255(213, 213, 213), 1);
    }
    if (button.image()) drawImage(cr, *button.image(), box);
    auto title = button.attributedTitle();
    std::string text = title ? title->string() : std::string();
    if (text.empty()) return;
    ColorPtr color = title->foregroundColorAtIndex(0);
    if (!color) {
        color = Color::colorWithRGB255(30, 30, 30);
        if (layerFilled) {
            const auto& b = *button.layer().backgroundColor;
            // Rec. 601 luma of the layer fill; below 0.6 the default dark title turns white, e.g.
            // pure blue (0, 0, 1) gives 0.114.
            double luma = 0.299 * b.redComponent() + 0.587 * b.greenComponent() + 0.114 * b.blueComponent();
            if (luma < 0.6) color = Color::white();
        }
        // Only the default colour is dimmed for a disabled button; a colour set in the attributed
        // title is used as it is.
        if (!button.isEnabled()) color = color->colorWithAlphaComponent(0.4);
    }
    // The font of the first character wins, and the button's own font is used when it has none.
    FontPtr font = title->fontAtIndex(0) ? title->fontAtIndex(0) : button.font();
    Renderer::drawText(cr, text, font.get(), *color, box.insetBy(2, 0), 1, 1, true);
}

// What a cell records is painted as it is recorded.
void paintOperation(cairo_t* cr, Button& button, const DrawOperation& op) {
    switch (op.kind) {
        case DrawOperation::Kind::FillRoundedRect: fillAndStroke(cr, op.rect, op.radius, op.color, nullptr, 0); break;
        case DrawOperation::Kind::StrokeRoundedRect:
            if (isVisible(op.color) && op.lineWidth > 0) {
                Renderer::roundedRectangle(cr, op.rect, op.radius);
                Renderer::setSourceColor(cr, *op.color);
                cairo_set_line_width(cr, op.lineWidth);
                cairo_stroke(cr);
            }
            break;
        // A missing colour or font falls back to black and to the button's font.
        case DrawOperation::Kind::Title: {
            ColorPtr color = op.color ? op.color : Color::black();
            FontPtr font = op.font ? op.font : button.font();
            Renderer::drawText(cr, op.text, font.get(), *color, op.rect.insetBy(2, 0), 1, 1, true);
            break;
        }
        // Draws the button's image into the operation's rect.
        case DrawOperation::Kind::Image:
            if (button.image()) drawImage(cr, *button.image(), op.rect);
            break;
        case DrawOperation::Kind::StandardInterior: drawStandardInterior(cr, button, op.rect); break;
        case DrawOperation::Kind::StandardFocusRingMask: break;
    }
}

// A shadow of what `content` paints: its alpha, blurred by sampling it over the blur radius,
// moved by the offset (a positive height falls downwards), in the shadow's colour.
void paintShadowOf(cairo_t* cr, cairo_pattern_t* content, const Shadow& shadow) {
    if (!isVisible(shadow.color)) return;
    double blur = std::max(0.0, shadow.blurRadius);
    // Below a blur of 1 there are no steps, so a single sample at the offset gives a hard-edged
    // shadow; otherwise a 9x9 grid of offsets blur/4 apart is weighted by a Gaussian with sigma
    // blur/2, e.g. blur 12 gives offsets -12, -9, ..., 12 and sigma 6.
    int steps = blur < 1 ? 0 : 4;
    double sigma = std::max(0.5, blur / 2);
    std::vector<std::tuple<double, double, double>> samples;
    double total = 0;
    for (int i = -steps; i <= steps; ++i)
        for (int j = -steps; j <= steps; ++j) {
            double dx = steps ? blur * i / steps : 0, dy = steps ? blur * j / steps : 0;
            double w = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
            samples.emplace_back(dx, dy, w);
            total += w;
        }
    // An alpha-only group with ADD makes the shifted, weighted copies sum; dividing each weight by
    // total keeps full coverage at the content's own alpha.
    cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
    cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
    for (const auto& [dx, dy, w] : samples) {
        cairo_save(cr);
        cairo_translate(cr, shadow.offset.width + dx, shadow.offset.height + dy);
        cairo_set_source_rgba(cr, 0, 0, 0, w / total);
        cairo_mask(cr, content);
        cairo_restore(cr);
    }
    // The summed alpha then masks the shadow colour.
    cairo_pattern_t* mask = cairo_pop_group(cr);
    Renderer::setSourceColor(cr, *shadow.color);
    cairo_mask(cr, mask);
    cairo_pattern_destroy(mask);
}

// What `draw` paints, over its shadow.
void paintWithShadow(cairo_t* cr, const Shadow& shadow, const std::function<void()>& draw) {
    // The content goes into a group first because the shadow needs its alpha as a pattern, and it
    // is painted after the shadow so that it sits on top.
    cairo_push_group(cr);
    draw();
    cairo_pattern_t* content = cairo_pop_group(cr);
    paintShadowOf(cr, content, shadow);
    cairo_set_source(cr, content);
    cairo_paint(cr);
    cairo_pattern_destroy(content);
}

// Buttons draw through their cell, as on the platform: a cell of the product's own draws its
// colours, and the standard cell the plain look.
void drawButton(cairo_t* cr, Button& button, Size size) {
    Rect box{0, 0, size.width, size.height};
    std::shared_ptr<ButtonCell> cell = button.cell();
    // One shared default cell, made on first use, serves every button without a cell of its own.
    static const auto standard = std::make_shared<ButtonCell>();
    if (!cell) cell = standard;
    auto draw = [&] {
        // Each DrawOperation this context receives while drawInterior runs is painted at once by
        // paintOperation.
        GraphicsContext context([&](const DrawOperation& op) { paintOperation(cr, button, op); });
        GraphicsContext::Scope scope(context);
        cell->drawInterior(box, button);
    };
    if (button.shadow()) paintWithShadow(cr, *button.shadow(), draw);
    else draw();
}

// Background, then a one-point grey border, then the text with 2 points of side padding,
// top-aligned rather than centred and limited to the field's maximum line count.
void drawTextField(cairo_t* cr, TextField& field, Size size) {
    Rect box{0, 0, size.width, size.height};
    if (field.drawsBackground()) fillAndStroke(cr, box, 0, field.backgroundColor(), nullptr, 0);
    if (field.isBordered()) fillAndStroke(cr, box, 0, nullptr, Color::colorWithRGB255(213, 213, 213), 1);
    auto color = field.textColor() ? field.textColor() : Color::black();
    Renderer::drawText(cr, field.stringValue(), field.font().get(), *color, box.insetBy(2, 0),
                       field.maximumNumberOfLines(), alignmentIndex(field.alignment()), false);
}

void paintTree(View& view, cairo_t* cr) {
    // A hidden view paints nothing, not even its subviews, but its needs-display mark is still
    // cleared.
    if (view.isHidden()) {
        view.setNeedsDisplay(false);
        return;
    }
    Size size = view.frame().size;
    Rect box{0, 0, size.width, size.height};
    cairo_save(cr);
    // Partial transparency needs a group so the view and its subviews fade as one image instead of
    // each overlapping part separately.
    bool grouped = view.alphaValue() < 1;
    if (grouped) cairo_push_group(cr);

    const LayerStyle& layer = view.layer();
    fillAndStroke(cr, box, layer.cornerRadius, layer.backgroundColor, nullptr, 0);

    // The branches exclude one another and run in order, so a registered painter wins over every
    // built-in case.
    if (auto* painter = painterFor(view)) {
        cairo_save(cr);
        // The painter is clipped to the view's box.
        cairo_rectangle(cr, 0, 0, size.width, size.height);
        cairo_clip(cr);
        (*painter)(view, cr, size);
        cairo_restore(cr);
    } else if (auto* box_ = dynamic_cast<Box*>(&view)) {
        if (!box_->isTransparent())
            fillAndStroke(cr, box, box_->cornerRadius(), box_->fillColor(), box_->borderColor(), 1);
    } else if (auto* button = dynamic_cast<Button*>(&view)) {
        drawButton(cr, *button, size);
    } else if (auto* field = dynamic_cast<TextField*>(&view)) {
        drawTextField(cr, *field, size);
    } else if (auto* imageView = dynamic_cast<ImageView*>(&view)) {
        if (imageView->image()) drawImage(cr, *imageView->image(), box);
    } else if (auto* table = dynamic_cast<TableView*>(&view)) {
        // Tables and rows paint their own background over the layer background with the same
        // corner radius.
        fillAndStroke(cr, box, layer.cornerRadius, table->backgroundColor(), nullptr, 0);
    } else if (auto* row = dynamic_cast<TableRowView*>(&view)) {
        fillAndStroke(cr, box, layer.cornerRadius, row->backgroundColor(), nullptr, 0);
        // The selection colour is a second fill over the row's background, skipped when the
        // highlight style is None.
        if (row->isSelected() && row->selectionHighlightStyle() != TableViewSelectionHighlightStyle::None)
            fillAndStroke(cr, box, layer.cornerRadius, Color::selectedControlColor(), nullptr, 0);
    }

    if (!view.subviews().empty()) {
        cairo_save(cr);
        // Subviews are clipped to the rounded box only with masksToBounds; otherwise they may draw
        // beyond the view.
        if (layer.masksToBounds) {
            Renderer::roundedRectangle(cr, box, layer.cornerRadius);
            cairo_clip(cr);
        }
        Rect bounds = view.bounds();
        for (const auto& child : view.subviews()) {
            const Rect& f = child->frame();
            double x = f.minX() - bounds.minX();
            // Child frames are in the parent's bounds space; in an unflipped parent y runs up, so
            // the child's top in cairo is height minus its frame top, e.g. a parent of height 100
            // with bounds origin 0 puts a child at y 10 of height 20 at y 70.
            double y =
                view.isFlipped() ? f.minY() - bounds.minY() : size.height - (f.minY() - bounds.minY()) - f.height();
            cairo_save(cr);
            cairo_translate(cr, x, y);
            paintTree(*child, cr);
            cairo_restore(cr);
        }
        cairo_restore(cr);
    }

    // The border goes over the content, as a layer's does.
    fillAndStroke(cr, box, layer.cornerRadius, nullptr, layer.borderColor, layer.borderWidth);

    if (grouped) {
        cairo_pop_group_to_source(cr);
        // Clamped so that a negative alphaValue paints nothing.
        cairo_paint_with_alpha(cr, std::max(0.0, view.alphaValue()));
    }
    cairo_restore(cr);
    // Through recursion, every visible descendant has its mark cleared once it has been painted.
    view.setNeedsDisplay(false);
}

}  // namespace

void Renderer::registerPainter(const std::string& className, Painter painter) {
    // A later registration for the same name replaces the earlier painter.
    painters()[className] = std::move(painter);
}

void Renderer::setSourceColor(cairo_t* cr, const Color& c) {
    cairo_set_source_rgba(cr, c.redComponent(), c.greenComponent(), c.blueComponent(), c.alphaComponent());
}

void Renderer::roundedRectangle(cairo_t* cr, const Rect& r, double radius) {
    // The radius is capped at half the shorter side, e.g. 40 on a 100x30 rect becomes 15, a pill
    // shape.
    radius = std::min({radius, r.width() / 2, r.height() / 2});
    if (radius <= 0) {
        cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
        return;
    }
    double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    // A new sub-path keeps the first arc from being joined by a line to the current point; the
    // arcs go clockwise in y-down space, starting at the top-right corner.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void Renderer::drawText(cairo_t* cr, const std::string& text, const Font* font, const Color& color, const Rect& box,
                        int maxLines, int alignment, bool centreVertically) {
    if (text.empty() || box.isEmpty()) return;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // With no font this is 13-point Sans; weight and style are inferred from substrings of the
    // font name, because only the family name reaches pango.
    PangoFontDescription* desc = pango_font_description_from_string(font ? font->familyName().c_str() : "Sans");
    double size = font ? font->pointSize() : 13;
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    if (font) {
        const std::string& name = font->fontName();
        if (name.find("Bold") != std::string::npos || name.find("Semibold") != std::string::npos ||
            name.find("Heavy") != std::string::npos)
            pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
        else if (name.find("Medium") != std::string::npos) pango_font_description_set_weight(desc, PANGO_WEIGHT_MEDIUM);
        if (name.find("Italic") != std::string::npos || name.find("Oblique") != std::string::npos)
            pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
    }
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    // The width sets where lines wrap; a positive maxLines becomes a negative height, which pango
    // reads as a line count, and otherwise the box height is the limit. Overflow ends in an
    // ellipsis.
    pango_layout_set_width(layout, static_cast<int>(box.width() * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_height(layout, maxLines > 0 ? -maxLines : static_cast<int>(box.height() * PANGO_SCALE));
    pango_layout_set_alignment(layout, alignment == 1   ? PANGO_ALIGN_CENTER
                                       : alignment == 2 ? PANGO_ALIGN_RIGHT
                                                        : PANGO_ALIGN_LEFT);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    double y = box.minY();
    // Centring uses the laid-out pixel height, which can exceed the box; the clip below cuts off
    // whatever falls outside.
    if (centreVertically) y += (box.height() - h) / 2;
    cairo_save(cr);
    cairo_rectangle(cr, box.minX(), box.minY(), box.width(), box.height());
    cairo_clip(cr);
    setSourceColor(cr, color);
    cairo_move_to(cr, box.minX(), y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

void Renderer::paintView(View& view, cairo_t* cr) { paintTree(view, cr); }

void Renderer::paintWindowShadow(cairo_t* cr, cairo_surface_t* image, double x, double y) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_pattern_t* content = cairo_pattern_create_for_surface(image);
    // A fixed shadow: 35% black, 4 points down, blur 12, shaped by the alpha of the window's
    // image.
    paintShadowOf(cr, content, Shadow{Color::black()->colorWithAlphaComponent(0.35), {0, 4}, 12});
    cairo_pattern_destroy(content);
    cairo_restore(cr);
}

void Renderer::paintWindow(Window& window, cairo_t* cr) {
    Size size = window.frame().size;
    cairo_save(cr);
    // What is under the window is not ours: start from transparent.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    bool faded = window.alphaValue() < 1;
    if (faded) cairo_push_group(cr);
    const auto& bg = window.backgroundColor();
    if (isVisible(bg)) {
        // An opaque window forces the background's alpha to 1.
        setSourceColor(cr, window.isOpaque() ? *bg->colorWithAlphaComponent(1) : *bg);
        cairo_paint(cr);
    }
    if (const auto& content = window.contentView()) {
        const Rect& f = content->frame();
        cairo_save(cr);
        // The content frame is y-up within the window, so its top becomes window height minus its
        // top edge.
        cairo_translate(cr, f.minX(), size.height - f.minY() - f.height());
        paintTree(*content, cr);
        cairo_restore(cr);
    }
    if (faded) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, std::max(0.0, window.alphaValue()));
    }
    cairo_restore(cr);
    window.setViewsNeedDisplay(false);
}

}  // namespace appkit
