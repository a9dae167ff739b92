#pragma once
// Points, sizes and rectangles in points, with the platform's bottom-left origin: y grows upwards
// unless a view says it is flipped.

#include <string>

namespace appkit {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    Rect insetBy(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
    }
    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
    bool operator==(const Rect&) const = default;
};

inline const Rect kZeroRect{};

// The platform's point-in-rectangle test for mouse locations: the lower edge counts as inside in
// a flipped system and the upper edge otherwise, so a point on a shared edge of two stacked
// rectangles belongs to exactly one of them.
bool mouseInRect(Point point, const Rect& rect, bool flipped);
bool pointInRect(Point point, const Rect& rect);
Rect unionRect(const Rect& a, const Rect& b);

std::string toString(Point p);
std::string toString(Size s);
std::string toString(const Rect& r);

}  // namespace appkit
