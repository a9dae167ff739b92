/*
 * Keeps a per-thread pointer to the current drawing context. Each Scope saves the previous pointer
 * when it is built and puts it back when it is destroyed, so nested scopes unwind in order.
 * Rounded-rect paths record fill and stroke operations into whichever context is current, and
 * record nothing when there is none.
 */
#include "AppKit/GraphicsContext.h"

namespace appkit {

namespace {
thread_local GraphicsContext* currentContext = nullptr;
}

GraphicsContext* GraphicsContext::current() { return currentContext; }

GraphicsContext::Scope::Scope(GraphicsContext& context) : previous_(currentContext) { currentContext = &context; }
GraphicsContext::Scope::~Scope() { currentContext = previous_; }

// Only xRadius is kept; the vertical radius argument is not used.
BezierPath BezierPath::roundedRect(const Rect& rect, double xRadius, double) {
    BezierPath p;
    p.rect_ = rect;
    p.radius_ = xRadius;
    return p;
}

void BezierPath::fill(const ColorPtr& color) const {
    if (auto* c = GraphicsContext::current())
        c->record({DrawOperation::Kind::FillRoundedRect, rect_, radius_, 0, color, {}, nullptr});
}

void BezierPath::stroke(const ColorPtr& color) const {
    if (auto* c = GraphicsContext::current())
        c->record({DrawOperation::Kind::StrokeRoundedRect, rect_, radius_, lineWidth, color, {}, nullptr});
}

}  // namespace appkit
