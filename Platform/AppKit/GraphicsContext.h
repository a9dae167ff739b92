#pragma once
// Where cells draw. A context records what was drawn, in order; the renderer's context also
// paints each operation as it is recorded, so what a test reads back is what reaches the screen.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppKit/Color.h"
#include "AppKit/Font.h"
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
    // The title's font; none: the control's own.
    FontPtr font;
};

class GraphicsContext {
public:
    GraphicsContext() = default;
    // A context that also hands every operation to `painter` as it is recorded.
    explicit GraphicsContext(std::function<void(const DrawOperation&)> painter) : painter_(std::move(painter)) {}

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

    void record(DrawOperation op) {
        if (painter_) painter_(op);
        operations_.push_back(std::move(op));
    }
    const std::vector<DrawOperation>& operations() const { return operations_; }
    void clear() { operations_.clear(); }

private:
    std::function<void(const DrawOperation&)> painter_;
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
