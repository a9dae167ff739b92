// Draws the pictures of the layouts with cairo:
//   cc draw-pictures.c $(pkg-config --cflags --libs cairo) -lm -o /tmp/draw && /tmp/draw .
// QelIcon.png: the banners' picture, 80 px for a 40-point frame: a blue tile with a white disk
// platter and a sparkle, the project's colours (#369ACC on white).
// QelTimer.png: the discount banner's countdown, 48 px for a 24-point frame: a stopwatch in the
// countdown's orange (#F18D12).
#include <cairo.h>
#include <math.h>
#include <stdio.h>

static void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

static void sparkle(cairo_t* cr, double cx, double cy, double r) {
    cairo_move_to(cr, cx, cy - r);
    cairo_curve_to(cr, cx + r * 0.12, cy - r * 0.12, cx + r * 0.12, cy - r * 0.12, cx + r, cy);
    cairo_curve_to(cr, cx + r * 0.12, cy + r * 0.12, cx + r * 0.12, cy + r * 0.12, cx, cy + r);
    cairo_curve_to(cr, cx - r * 0.12, cy + r * 0.12, cx - r * 0.12, cy + r * 0.12, cx - r, cy);
    cairo_curve_to(cr, cx - r * 0.12, cy - r * 0.12, cx - r * 0.12, cy - r * 0.12, cx, cy - r);
    cairo_close_path(cr);
    cairo_fill(cr);
}

static int icon(const char* path) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 80, 80);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, 80);
    cairo_pattern_add_color_stop_rgb(fill, 0, 0x4c / 255.0, 0xae / 255.0, 0xdf / 255.0);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0x2a / 255.0, 0x86 / 255.0, 0xb8 / 255.0);
    roundedRect(cr, 2, 2, 76, 76, 17);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);
    // The platter: a white ring round a hub.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 7);
    cairo_arc(cr, 37, 43, 21, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_arc(cr, 37, 43, 6, 0, 2 * M_PI);
    cairo_fill(cr);
    // A clean shine on it.
    cairo_set_source_rgb(cr, 0x2a / 255.0, 0x86 / 255.0, 0xb8 / 255.0);
    cairo_arc(cr, 60, 20, 15, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    sparkle(cr, 60, 20, 12);
    sparkle(cr, 47, 11, 5);
    cairo_destroy(cr);
    int ok = cairo_surface_write_to_png(s, path) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

static int timer(const char* path) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 48);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0xf1 / 255.0, 0x8d / 255.0, 0x12 / 255.0);
    cairo_set_line_width(cr, 4);
    cairo_arc(cr, 24, 27, 16, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 24, 27);
    cairo_line_to(cr, 24, 17);
    cairo_move_to(cr, 24, 27);
    cairo_line_to(cr, 31, 31);
    cairo_stroke(cr);
    roundedRect(cr, 19, 3, 10, 5, 2);
    cairo_fill(cr);
    cairo_move_to(cr, 38, 11);
    cairo_line_to(cr, 41, 8);
    cairo_stroke(cr);
    cairo_destroy(cr);
    int ok = cairo_surface_write_to_png(s, path) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

int main(int argc, char** argv) {
    char a[4096], b[4096];
    const char* dir = argc > 1 ? argv[1] : ".";
    snprintf(a, sizeof a, "%s/QelIcon.png", dir);
    snprintf(b, sizeof b, "%s/QelTimer.png", dir);
    if (!icon(a) || !timer(b)) {
        fprintf(stderr, "draw-pictures: cannot write the pictures in %s\n", dir);
        return 1;
    }
    return 0;
}
