/*
 * Views form a tree. Each parent strongly owns its subviews, and each child keeps weak links to
 * its superview and window. addSubview and removeFromSuperview keep the superview link, the
 * responder chain and the window pointer consistent through setWindowInTree, which also tells a
 * view's controller when it appears or disappears. Point conversion climbs or descends one level
 * at a time with toParent and fromParent, each of which accounts for flipping on both sides.
 * setNeedsDisplay reports to the window, setNeedsLayout marks ancestors, and configureFromLayout
 * reads the properties, subviews and constraints of a layout node.
 */
#include "AppKit/View.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "AppKit/Bindings.h"
#include "AppKit/LayoutConstraint.h"
#include "AppKit/LayoutLoader.h"
#include "AppKit/ViewController.h"
#include "AppKit/Window.h"

namespace appkit {

QEL_REGISTER_CLASS(View, "NSResponder");

void View::setFrame(const Rect& frame) {
    // An unchanged frame is a no-op, so nothing is marked for display or layout.
    if (frame == frame_) return;
    frame_ = frame;
    setNeedsDisplay(true);
    setNeedsLayout(true);
}

void View::addSubview(const ViewPtr& view) {
    // Rejects null, the view itself and any ancestor of this view, which would form a cycle.
    // Re-adding a current child moves it to the end, in front of its siblings.
    if (!view || view.get() == this || isDescendantOf(*view)) return;
    view->removeFromSuperview();
    subviews_.push_back(view);
    view->superview_ = std::static_pointer_cast<View>(shared_from_this());
    auto self = std::static_pointer_cast<Responder>(shared_from_this());
    // A view with a controller has its controller chained to this view; otherwise the view itself
    // is.
    if (auto vc = view->viewController()) vc->setNextResponder(self);
    else view->setNextResponder(self);
    view->setWindowInTree(window());
    setNeedsLayout(true);
    setNeedsDisplay(true);
}

void View::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    // Erasing may drop the last owning reference to this view, so a local one keeps it alive until
    // the method ends.
    auto keep = std::static_pointer_cast<View>(shared_from_this());
    auto& list = parent->subviews_;
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    superview_.reset();
    setWindowInTree(nullptr);
    parent->setNeedsDisplay(true);
}

bool View::isDescendantOf(const View& view) const {
    // The walk starts at this view, so a view counts as a descendant of itself.
    for (const View* v = this; v; v = v->superview_.lock().get())
        if (v == &view) return true;
    return false;
}

ViewPtr View::viewWithIdentifier(const std::string& identifier) {
    // Depth-first in subview order, so the first match found is returned.
    if (identifier_ == identifier) return std::static_pointer_cast<View>(shared_from_this());
    for (const auto& s : subviews_)
        if (auto found = s->viewWithIdentifier(identifier)) return found;
    return nullptr;
}

void View::setWindowInTree(const std::shared_ptr<Window>& window) {
    auto old = window_.lock();
    // Order when the window changes: the view is warned, the controller disappears if the old
    // window was visible, the window is stored and the view is told.
    if (old != window) {
        viewWillMoveToWindow(window);
        if (auto vc = viewController()) {
            if (old && old->isVisible()) vc->setAppeared(false);
        }
        window_ = window;
        viewDidMoveToWindow();
    }
    // Recurses even when this view's window is unchanged, over a copy in case callbacks change the
    // list.
    for (const auto& s : std::vector<ViewPtr>(subviews_)) s->setWindowInTree(window);
    // The controller appears only after the whole subtree has the new window.
    if (old != window) {
        if (auto vc = viewController())
            if (window && window->isVisible()) vc->setAppeared(true);
    }
}

bool View::parentIsFlipped() const {
    auto parent = superview();
    return parent && parent->isFlipped();
}

Point View::toParent(Point p) const {
    // For example, an unflipped child with frame (10, 20, 100, 50) in a flipped parent maps (5,
    // 10) to (15, 70 - 10) = (15, 60).
    double fromBottom = p.y - boundsOrigin_.y;
    if (isFlipped()) fromBottom = frame_.size.height - fromBottom;
    double y = parentIsFlipped() ? frame_.maxY() - fromBottom : frame_.minY() + fromBottom;
    return {frame_.origin.x + p.x - boundsOrigin_.x, y};
}

Point View::fromParent(Point p) const {
    // The exact inverse of toParent; each side's flip is undone separately.
    double fromBottom = parentIsFlipped() ? frame_.maxY() - p.y : p.y - frame_.minY();
    double y = isFlipped() ? frame_.size.height - fromBottom : fromBottom;
    return {p.x - frame_.origin.x + boundsOrigin_.x, y + boundsOrigin_.y};
}

Point View::toWindow(Point p) const {
    // Includes the root's own step, because the root's parent coordinates are the window's.
    const View* v = this;
    while (v) {
        p = v->toParent(p);
        v = v->superview_.lock().get();
    }
    return p;
}

Point View::fromWindow(Point p) const {
    // Recurses from the root downward so each level undoes its parent's mapping first.
    if (auto parent = superview()) p = parent->fromWindow(p);
    return fromParent(p);
}

Point View::convertPointToView(Point point, const View* view) const {
    Point inWindow = toWindow(point);
    return view ? view->fromWindow(inWindow) : inWindow;
}

Point View::convertPointFromView(Point point, const View* view) const {
    Point inWindow = view ? view->toWindow(point) : point;
    return fromWindow(inWindow);
}

Rect View::convertRectToView(const Rect& rect, const View* view) const {
    Point a = convertPointToView(rect.origin, view);
    Point b = convertPointToView({rect.maxX(), rect.maxY()}, view);
    // A flip between the two systems can swap which corner is lower, so min and abs normalize the
    // result.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

ViewPtr View::hitTest(Point point) {
    if (hidden_) return nullptr;
    // The frame test uses the parent's flip because `point` is in the parent's coordinates. Hiding
    // a view hides its whole subtree from hits.
    if (!appkit::mouseInRect(point, frame_, parentIsFlipped())) return nullptr;
    Point local = fromParent(point);
    // The last-added subview is tested first, so the front-most one wins.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (auto hit = (*it)->hitTest(local)) return hit;
    return std::static_pointer_cast<View>(shared_from_this());
}

void View::setNeedsDisplay(bool flag) {
    needsDisplay_ = flag;
    // Only marking a view tells the window; clearing the flag stays local.
    if (flag)
        if (auto w = window()) w->viewNeedsDisplay(*this);
}

void View::setNeedsLayout(bool flag) {
    needsLayout_ = flag;
    if (flag)
        if (auto parent = superview(); parent && !parent->needsLayout_) parent->setNeedsLayout(true);
}

void View::layout() { detail::applyConstraints(constraints_); }

// Runs layout on every view regardless of needsLayout_, parents before children, over a copy of
// the list.
void View::layoutSubtreeIfNeeded() {
    layout();
    needsLayout_ = false;
    for (const auto& s : std::vector<ViewPtr>(subviews_)) s->layoutSubtreeIfNeeded();
}

void View::addConstraint(const LayoutConstraintPtr& c) {
    // Null and duplicate constraints are ignored; the holder becomes this view.
    if (!c || std::find(constraints_.begin(), constraints_.end(), c) != constraints_.end()) return;
    constraints_.push_back(c);
    c->setHolder(std::static_pointer_cast<View>(shared_from_this()));
    setNeedsLayout(true);
}

void View::addConstraints(const std::vector<LayoutConstraintPtr>& list) {
    for (const auto& c : list) addConstraint(c);
}

void View::removeConstraint(const LayoutConstraintPtr& c) {
    constraints_.erase(std::remove(constraints_.begin(), constraints_.end(), c), constraints_.end());
    // The holder is cleared even if the constraint wasn't held here.
    if (c) c->setHolder(nullptr);
    setNeedsLayout(true);
}

}  // namespace appkit

namespace appkit {

void View::configureFromLayout(const nlohmann::json& node, LayoutContext& context) {
    // Each key is optional; an absent key leaves the current value.
    Responder::configureFromLayout(node, context);
    if (auto r = context.rect(node, "frame")) frame_ = *r;
    if (auto v = context.boolean(node, "flipped")) flipped_ = *v;
    if (auto v = context.boolean(node, "hidden")) hidden_ = *v;
    if (auto v = context.number(node, "alpha")) alpha_ = *v;
    if (auto v = context.string(node, "identifier")) identifier_ = *v;
    // The number is truncated to a long.
    if (auto v = context.number(node, "tag")) tag_ = static_cast<long>(*v);
    if (auto v = context.string(node, "toolTip")) toolTip_ = *v;
    if (auto v = context.boolean(node, "translatesAutoresizingMaskIntoConstraints")) translatesAutoresizing_ = *v;
    if (auto c = context.color(node, "backgroundColor")) {
        wantsLayer_ = true;
        layer_.backgroundColor = c;
    }
    if (auto c = context.color(node, "borderColor")) {
        wantsLayer_ = true;
        layer_.borderColor = c;
    }
    if (auto v = context.number(node, "borderWidth")) {
        wantsLayer_ = true;
        layer_.borderWidth = *v;
    }
    // A corner radius turns masking on, but an explicit masksToBounds read next takes precedence.
    if (auto v = context.number(node, "cornerRadius")) {
        wantsLayer_ = true;
        layer_.cornerRadius = *v;
        layer_.masksToBounds = true;
    }
    if (auto v = context.boolean(node, "masksToBounds")) layer_.masksToBounds = *v;
    if (const auto* list = context.child(node, "subviews")) {
        // Subviews are built and attached in order, and the whole configuration stops at the first
        // failure.
        for (const auto& child : *list) {
            auto made = context.makeObject(child);
            if (context.failed()) return;
            auto view = std::dynamic_pointer_cast<View>(made);
            if (!view) {
                context.fail(std::string("a subview of class ") + std::string(made->className()) + " is not a view");
                return;
            }
            addSubview(view);
        }
    }
    // Constraints are read last, after every subview is attached.
    if (const auto* list = context.child(node, "constraints"))
        context.addConstraints(std::static_pointer_cast<View>(shared_from_this()), *list);
}

}  // namespace appkit
