/*
 * Hit tests, unions and text forms for the geometry types.
 */
#include "AppKit/Geometry.h"

#include <algorithm>
#include <cstdio>

namespace appkit {

bool mouseInRect(Point p, const Rect& r, bool flipped) {
    if (p.x < r.minX() || p.x >= r.maxX()) return false;
    if (flipped) return p.y >= r.minY() && p.y < r.maxY();
    // Unflipped, the lower edge is out and the upper edge in: of stacked rectangles spanning y
    // 0–10 and 10–20, y=10 falls in the lower one.
    return p.y > r.minY() && p.y <= r.maxY();
}

bool pointInRect(Point p, const Rect& r) {
    // Half-open on both axes, whatever the view's flipping.
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

Rect unionRect(const Rect& a, const Rect& b) {
    // An empty rectangle never grows the union; when both are empty, b is returned.
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

std::string toString(Point p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "{%g, %g}", p.x, p.y);
    return buf;
}

std::string toString(Size s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "{%g, %g}", s.width, s.height);
    return buf;
}

std::string toString(const Rect& r) { return "{" + toString(r.origin) + ", " + toString(r.size) + "}"; }

}  // namespace appkit
