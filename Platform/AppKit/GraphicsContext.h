#pragma once
// Where cells draw. Headless, a context records what was drawn, in order, so that tests and a
// display backend can read it back.

#include <memory>
#include <string>
#include <vector>

#include "AppKit/Color.h"
#include "AppKit/Geometry.h"

namespace appkit {

struct DrawOperation {
    enum class Kind { FillRoundedRect, StrokeRoundedRect, Title, Image, StandardInterior, StandardFocusRingMask };
    Kind kind;
    Rect rect;
    double radius = 0;
    double lineWidth = 0;
    ColorPtr color;
    std::string text;
};

class GraphicsContext {
public:
    // The innermost context of a Scope on this thread, or none.
    static GraphicsContext* current();

    // Makes a context current for its lifetime.
    class Scope {
    public:
        explicit Scope(GraphicsContext& context);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        GraphicsContext* previous_;
    };

    void record(DrawOperation op) { operations_.push_back(std::move(op)); }
    const std::vector<DrawOperation>& operations() const { return operations_; }
    void clear() { operations_.clear(); }

private:
    std::vector<DrawOperation> operations_;
};

// A rounded rectangle path, drawn into the current context.
class BezierPath {
public:
    static BezierPath roundedRect(const Rect& rect, double xRadius, double yRadius);
    double lineWidth = 1;
    void fill(const ColorPtr& color) const;
    void stroke(const ColorPtr& color) const;
    const Rect& rect() const { return rect_; }

private:
    Rect rect_;
    double radius_ = 0;
};

}  // namespace appkit
