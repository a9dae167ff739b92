#pragma once
// Views: rectangles in their superview's coordinates, in a tree that a window roots. The
// coordinate system has its origin at the bottom left unless the view is flipped.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppKit/Color.h"
#include "AppKit/Geometry.h"
#include "AppKit/Responder.h"

namespace appkit {

class Window;
class View;
class ViewController;
class LayoutConstraint;
using ViewPtr = std::shared_ptr<View>;
using LayoutConstraintPtr = std::shared_ptr<LayoutConstraint>;

enum class UserInterfaceLayoutDirection { LeftToRight = 0, RightToLeft = 1 };

// The look a renderer reads: what the platform keeps in a view's layer.
struct LayerStyle {
    ColorPtr backgroundColor;
    ColorPtr borderColor;
    double borderWidth = 0;
    double cornerRadius = 0;
    bool masksToBounds = false;
};

class View : public Responder {
    QEL_OBJECT_CLASS("NSView")
public:
    View() = default;
    explicit View(const Rect& frame) : frame_(frame) {}
    static ViewPtr make(const Rect& frame = {}) { return std::make_shared<View>(frame); }

    // Geometry
    const Rect& frame() const { return frame_; }
    virtual void setFrame(const Rect& frame);
    void setFrameOrigin(Point origin) { setFrame({origin, frame_.size}); }
    void setFrameSize(Size size) { setFrame({frame_.origin, size}); }
    Rect bounds() const { return {boundsOrigin_, frame_.size}; }
    void setBoundsOrigin(Point origin) {
        boundsOrigin_ = origin;
        setNeedsDisplay(true);
    }
    virtual bool isFlipped() const { return flipped_; }
    void setFlipped(bool flipped) { flipped_ = flipped; }

    // The tree
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<ViewPtr>& subviews() const { return subviews_; }
    void addSubview(const ViewPtr& view);
    void removeFromSuperview();
    bool isDescendantOf(const View& view) const;
    std::shared_ptr<Window> window() const { return window_.lock(); }
    // The first view below this one (itself included) whose identifier is `identifier`.
    ViewPtr viewWithIdentifier(const std::string& identifier);

    // Hit testing and conversion. `point` of hitTest is in the superview's coordinates.
    virtual ViewPtr hitTest(Point point);
    // A nullptr view means the window's coordinates.
    Point convertPointToView(Point point, const View* view) const;
    Point convertPointFromView(Point point, const View* view) const;
    Rect convertRectToView(const Rect& rect, const View* view) const;
    // The mouse-in-rectangle test in this view's own coordinate system.
    bool mouseInRect(Point point, const Rect& rect) const { return appkit::mouseInRect(point, rect, isFlipped()); }
    virtual bool acceptsFirstMouse(const EventPtr&) const { return false; }

    // Display and layout
    bool needsDisplay() const { return needsDisplay_; }
    void setNeedsDisplay(bool flag);
    bool needsLayout() const { return needsLayout_; }
    void setNeedsLayout(bool flag);
    // Applies the constraints this view holds to the views they name, then lays out the subviews.
    virtual void layout();
    void layoutSubtreeIfNeeded();
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizing_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool flag) { translatesAutoresizing_ = flag; }
    const std::vector<LayoutConstraintPtr>& constraints() const { return constraints_; }
    void addConstraint(const LayoutConstraintPtr& constraint);
    void addConstraints(const std::vector<LayoutConstraintPtr>& constraints);
    void removeConstraint(const LayoutConstraintPtr& constraint);

    // Look
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) {
        hidden_ = hidden;
        setNeedsDisplay(true);
    }
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha) {
        alpha_ = alpha;
        setNeedsDisplay(true);
    }
    bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool flag) { wantsLayer_ = flag; }
    LayerStyle& layer() { return layer_; }
    const LayerStyle& layer() const { return layer_; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    const std::optional<std::string>& toolTip() const { return toolTip_; }
    void setToolTip(std::optional<std::string> tip) { toolTip_ = std::move(tip); }
    UserInterfaceLayoutDirection userInterfaceLayoutDirection() const { return layoutDirection_; }
    void setUserInterfaceLayoutDirection(UserInterfaceLayoutDirection d) { layoutDirection_ = d; }

    // Cursor rectangles, kept for a display backend.
    struct CursorRect {
        Rect rect;
        std::string cursor;  // "pointingHand", "arrow", ...
    };
    virtual void resetCursorRects() {}
    void addCursorRect(const Rect& rect, std::string cursor) { cursorRects_.push_back({rect, std::move(cursor)}); }
    void discardCursorRects() { cursorRects_.clear(); }
    const std::vector<CursorRect>& cursorRects() const { return cursorRects_; }

    // The controller whose view this is, if any.
    std::shared_ptr<ViewController> viewController() const { return viewController_.lock(); }

    virtual void viewWillMoveToWindow(const std::shared_ptr<Window>&) {}
    virtual void viewDidMoveToWindow() {}

    void configureFromLayout(const nlohmann::json& node, LayoutContext& context) override;

private:
    friend class Window;
    friend class ViewController;
    void setWindowInTree(const std::shared_ptr<Window>& window);
    // Point from the superview's (or, for the root, the window's) coordinates into this view's.
    Point fromParent(Point p) const;
    Point toParent(Point p) const;
    bool parentIsFlipped() const;
    Point toWindow(Point p) const;
    Point fromWindow(Point p) const;

    Rect frame_;
    Point boundsOrigin_;
    bool flipped_ = false;
    std::weak_ptr<View> superview_;
    std::vector<ViewPtr> subviews_;
    std::weak_ptr<Window> window_;
    std::weak_ptr<ViewController> viewController_;
    std::vector<LayoutConstraintPtr> constraints_;
    bool needsDisplay_ = true;
    bool needsLayout_ = true;
    bool translatesAutoresizing_ = true;
    bool hidden_ = false;
    double alpha_ = 1;
    bool wantsLayer_ = false;
    LayerStyle layer_;
    std::string identifier_;
    long tag_ = 0;
    std::optional<std::string> toolTip_;
    UserInterfaceLayoutDirection layoutDirection_ = UserInterfaceLayoutDirection::LeftToRight;
    std::vector<CursorRect> cursorRects_;
};

}  // namespace appkit
