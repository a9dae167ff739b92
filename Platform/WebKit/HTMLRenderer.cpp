/*
 * Renders an HTML string into a cairo context with litehtml, drawing text through Pango.
 * CairoContainer answers litehtml's callbacks for fonts, text, backgrounds, borders, list markers
 * and clips. It measures on a private 1x1 image context and draws on the caller's context. A
 * process-wide litehtml context holds the default stylesheet. A painter registered during static
 * initialization sends each WKWebView through HTMLRenderer::draw. Images, links and imported CSS
 * are ignored.
 */
#include "WebKit/HTMLRenderer.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <litehtml/litehtml.h>

#include <cmath>

#include "AppKit/Renderer.h"
#include "AppKit/View.h"
#include "WebKit/WebView.h"

namespace webkit {

namespace {

// The defaults every page starts from: what a browser gives elements before the page's own styles.
const char* kMasterCSS = R"(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, header, footer, section, article, nav, main { display: block; }
head, style, script, title, meta, link { display: none; }
html { font-family: "DejaVu Sans"; font-size: 13px; color: #1E1E1E; }
body { margin: 8px; }
p { margin: 0.5em 0; }
h1 { font-size: 2em; margin: 0.67em 0; font-weight: bold; }
h2 { font-size: 1.5em; margin: 0.75em 0; font-weight: bold; }
h3 { font-size: 1.17em; margin: 0.83em 0; font-weight: bold; }
b, strong, th { font-weight: bold; }
i, em, cite, var { font-style: italic; }
u { text-decoration: underline; }
a { color: #369ACC; text-decoration: underline; }
span, a, b, strong, i, em, u, img, font, small, big, code { display: inline; }
small { font-size: 0.83em; }
big { font-size: 1.17em; }
br { display: block; }
center { text-align: center; }
ul, ol { margin: 0.5em 0; padding-left: 24px; }
li { display: list-item; }
ul li { list-style-type: disc; }
ol li { list-style-type: decimal; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
tr { display: table-row; }
td, th { display: table-cell; padding: 1px; }
tbody { display: table-row-group; }
hr { border-top: 1px solid #D5D5D5; margin: 0.5em 0; }
)";

// What litehtml keeps as an integer font handle: a Pango description owned by the handle, plus
// litehtml's decoration bits, which draw_text reads for underlines.
struct FontHandle {
    PangoFontDescription* description;
    unsigned decoration;
};

class CairoContainer : public litehtml::document_container {
public:
    // Measuring uses a 1x1 image surface of its own, so widths neither depend on nor disturb the
    // target context; the cairo context keeps the surface alive after the local reference is
    // dropped.
    CairoContainer(cairo_t* cr, appkit::Size size) : cr_(cr), size_(size) {
        cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        measure_ = cairo_create(probe);
        cairo_surface_destroy(probe);
    }
    ~CairoContainer() { cairo_destroy(measure_); }

    litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight, litehtml::font_style italic,
                                   unsigned int decoration, litehtml::font_metrics* fm) override {
        // Quotes become spaces, so a CSS list like '"DejaVu Sans", serif' reads as a Pango family
        // list; a name of only spaces and commas falls back to DejaVu Sans.
        std::string families = faceName ? faceName : "";
        for (auto& ch : families)
            if (ch == '"' || ch == '\'') ch = ' ';
        if (families.find_first_not_of(" ,") == std::string::npos) families = "DejaVu Sans";
        auto* desc = pango_font_description_from_string(families.c_str());
        // `size` is in pixels; an absolute size takes device units, scaled by PANGO_SCALE.
        pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
        // CSS weights from 100 to 900 map onto Pango's numeric weights; anything outside that
        // range is clamped to it.
        pango_font_description_set_weight(desc, PangoWeight(std::clamp(weight, 100, 900)));
        pango_font_description_set_style(desc,
                                         italic == litehtml::fontStyleItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        if (fm) {
            // Metrics come from laying out "x". Ascent is the baseline offset, descent is the rest
            // of the logical height, and x-height is the ink height: logical height 15 with
            // baseline 12 gives ascent 12 and descent 3.
            PangoLayout* layout = pango_cairo_create_layout(measure_);
            pango_layout_set_font_description(layout, desc);
            pango_layout_set_text(layout, "x", 1);
            PangoRectangle ink, logical;
            pango_layout_get_pixel_extents(layout, &ink, &logical);
            int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
            fm->ascent = baseline;
            fm->descent = logical.height - baseline;
            fm->height = logical.height;
            fm->x_height = ink.height;
            fm->draw_spaces = decoration != 0;
            g_object_unref(layout);
        }
        // The description now belongs to the handle; delete_font frees both.
        return reinterpret_cast<litehtml::uint_ptr>(new FontHandle{desc, decoration});
    }
    void delete_font(litehtml::uint_ptr hFont) override {
        auto* f = reinterpret_cast<FontHandle*>(hFont);
        if (!f) return;
        pango_font_description_free(f->description);
        delete f;
    }
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) override {
        // The pixel width of the laid-out text in the handle's font, measured on the private
        // context.
        PangoLayout* layout = makeLayout(measure_, text, hFont);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        g_object_unref(layout);
        return w;
    }
    void draw_text(litehtml::uint_ptr, const litehtml::tchar_t* text, litehtml::uint_ptr hFont,
                   litehtml::web_color color, const litehtml::position& pos) override {
        PangoLayout* layout = makeLayout(cr_, text, hFont);
        auto* f = reinterpret_cast<FontHandle*>(hFont);
        setColor(color);
        cairo_move_to(cr_, pos.x, pos.y);
        pango_cairo_show_layout(cr_, layout);
        // Pango is not asked to underline. Instead a 1-pixel bar is filled across the layout's
        // width, one pixel below the baseline.
        if (f && (f->decoration & litehtml::font_decoration_underline)) {
            int w = 0, h = 0;
            pango_layout_get_pixel_size(layout, &w, &h);
            cairo_rectangle(cr_, pos.x, pos.y + pango_layout_get_baseline(layout) / PANGO_SCALE + 1, w, 1);
            cairo_fill(cr_);
        }
        g_object_unref(layout);
    }
    // Points pass through unchanged as pixels.
    int pt_to_px(int pt) const override { return pt; }
    int get_default_font_size() const override { return 13; }
    const litehtml::tchar_t* get_default_font_name() const override { return "DejaVu Sans"; }
    void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker& marker) override {
        setColor(marker.color);
        // Every list marker is a filled disc, whatever the list style. Its radius is half the
        // marker width, at least 1.5: a 5-pixel marker gives 2.5.
        double r = std::max(1.5, marker.pos.width / 2.0);
        cairo_arc(cr_, marker.pos.x + marker.pos.width / 2.0, marker.pos.y + marker.pos.height / 2.0, r, 0, 2 * M_PI);
        cairo_fill(cr_);
    }
    void load_image(const litehtml::tchar_t*, const litehtml::tchar_t*, bool) override {}
    void get_image_size(const litehtml::tchar_t*, const litehtml::tchar_t*, litehtml::size& sz) override {
        sz.width = 0;
        sz.height = 0;
    }
    void draw_background(litehtml::uint_ptr, const litehtml::background_paint& bg) override {
        // The root's background is the page's, painted over the whole view before the document.
        if (bg.color.alpha == 0 || bg.is_root) return;
        const auto& box = bg.clip_box;
        // The top-left horizontal radius is used for all four corners.
        appkit::Renderer::roundedRectangle(cr_, appkit::Rect(box.x, box.y, box.width, box.height),
                                           bg.border_radius.top_left_x);
        setColor(bg.color);
        cairo_fill(cr_);
    }
    void draw_borders(litehtml::uint_ptr, const litehtml::borders& b, const litehtml::position& p, bool) override {
        // Each side is a filled rectangle of its width inside the box, so corners are painted by
        // both adjoining sides; every style other than none or hidden draws solid.
        auto side = [this](const litehtml::border& border, double x, double y, double w, double h) {
            if (border.width <= 0 || border.style == litehtml::border_style_none ||
                border.style == litehtml::border_style_hidden)
                return;
            setColor(border.color);
            cairo_rectangle(cr_, x, y, w, h);
            cairo_fill(cr_);
        };
        side(b.top, p.x, p.y, p.width, b.top.width);
        side(b.bottom, p.x, p.y + p.height - b.bottom.width, p.width, b.bottom.width);
        side(b.left, p.x, p.y, b.left.width, p.height);
        side(b.right, p.x + p.width - b.right.width, p.y, b.right.width, p.height);
    }
    void set_caption(const litehtml::tchar_t*) override {}
    void set_base_url(const litehtml::tchar_t*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
    void set_cursor(const litehtml::tchar_t*) override {}
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
        if (tt == litehtml::text_transform_uppercase)
            for (auto& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
        else if (tt == litehtml::text_transform_lowercase)
            for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool, bool) override {
        // Each clip saves cairo state so del_clip can undo it with a restore. clips_ counts the
        // saves, so extra del_clip calls do nothing and finish can unwind what is left. Border
        // radii are ignored: clips are plain rectangles.
        cairo_save(cr_);
        cairo_rectangle(cr_, pos.x, pos.y, pos.width, pos.height);
        cairo_clip(cr_);
        ++clips_;
    }
    void del_clip() override {
        if (clips_ == 0) return;
        --clips_;
        cairo_restore(cr_);
    }
    void get_client_rect(litehtml::position& client) const override {
        client.x = 0;
        client.y = 0;
        client.width = int(size_.width);
        client.height = int(size_.height);
    }
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override {
        return nullptr;
    }
    // Media queries see a screen the size of the view, at 96 dots per inch.
    void get_media_features(litehtml::media_features& media) const override {
        media.type = litehtml::media_type_screen;
        media.width = media.device_width = int(size_.width);
        media.height = media.device_height = int(size_.height);
        media.color = 8;
        media.color_index = 256;
        media.monochrome = 0;
        media.resolution = 96;
    }
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
        language = "en";
        culture = "";
    }

    // Restores any clips litehtml left open, so the caller's cairo save and restore in draw stay
    // balanced.
    void finish() {
        while (clips_ > 0) del_clip();
    }

private:
    PangoLayout* makeLayout(cairo_t* cr, const char* text, litehtml::uint_ptr hFont) {
        PangoLayout* layout = pango_cairo_create_layout(cr);
        // A null handle leaves Pango's default font.
        if (auto* f = reinterpret_cast<FontHandle*>(hFont)) pango_layout_set_font_description(layout, f->description);
        pango_layout_set_text(layout, text ? text : "", -1);
        return layout;
    }
    void setColor(const litehtml::web_color& c) {
        // litehtml channels run from 0 to 255 and cairo's from 0 to 1: 204 becomes 0.8.
        cairo_set_source_rgba(cr_, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
    }

    cairo_t* cr_;
    cairo_t* measure_;
    appkit::Size size_;
    int clips_ = 0;
};

// Made once on first use and never freed, so the master stylesheet is parsed a single time and the
// context outlives every document; initialization of a function-local static is thread-safe.
litehtml::context& sharedContext() {
    static auto* context = [] {
        auto* c = new litehtml::context();
        c->load_master_stylesheet(kMasterCSS);
        return c;
    }();
    return *context;
}

// Web views are drawn by the toolkit's renderer through this painter.
const bool registered = [] {
    // The painter draws a WKWebView's HTML, or an empty document when it has none; any other view
    // draws nothing.
    appkit::Renderer::registerPainter("WKWebView", [](appkit::View& view, cairo_t* cr, appkit::Size size) {
        auto* web = dynamic_cast<WebView*>(&view);
        if (web) HTMLRenderer::draw(web->htmlString().value_or(""), cr, size);
    });
    return true;
}();

}  // namespace

int HTMLRenderer::draw(const std::string& html, cairo_t* cr, appkit::Size size) {
    // A zero or negative width draws nothing and reports height 0.
    if (size.width <= 0) return 0;
    (void)registered;
    // The container must outlive the document; document is declared after it and so is destroyed
    // first.
    CairoContainer container(cr, size);
    auto document = litehtml::document::createFromUTF8(html.c_str(), &container, &sharedContext());
    if (!document) return 0;
    // Layout uses only the width, so the document's height can exceed size.height.
    document->render(int(size.width));
    litehtml::position clip(0, 0, int(size.width), int(size.height));
    // This save pairs with the restore at the end, so the page fill and any clip state stay within
    // this call.
    cairo_save(cr);
    // A page is opaque: white, unless it sets its own background (on html, or on body, which
    // gives it to the page).
    litehtml::web_color page(255, 255, 255);
    // Any background with alpha above 0 is taken, but only its colour is used: a half-transparent
    // red fills the page solid red.
    if (auto root = document->root())
        if (const auto* background = root->get_background(); background && background->m_color.alpha > 0)
            page = background->m_color;
    cairo_set_source_rgb(cr, page.red / 255.0, page.green / 255.0, page.blue / 255.0);
    cairo_paint(cr);
    // Drawn at the origin of cr's current transform; the clip tells litehtml which area of the
    // document to draw.
    document->draw(0, 0, 0, &clip);
    container.finish();
    cairo_restore(cr);
    // The laid-out height of the whole document, which may be more or less than size.height.
    return document->height();
}

}  // namespace webkit
