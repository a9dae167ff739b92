#pragma once
// Windows: a frame on the screen (bottom-left origin), a content view, a level, child windows and
// an event queue. Headless by default; a display backend, when one is installed, mirrors what
// happens to each window.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppKit/Color.h"
#include "AppKit/Event.h"
#include "AppKit/Geometry.h"
#include "AppKit/Responder.h"
#include "Foundation/RunLoopMode.h"

namespace appkit {

class View;
class Button;
class Window;
class WindowController;
class ViewController;
using WindowPtr = std::shared_ptr<Window>;
using ViewPtr = std::shared_ptr<View>;

using WindowLevel = int;
inline constexpr WindowLevel kNormalWindowLevel = 0;
inline constexpr WindowLevel kFloatingWindowLevel = 3;
inline constexpr WindowLevel kStatusWindowLevel = 25;
inline constexpr WindowLevel kPopUpMenuWindowLevel = 101;

namespace WindowStyleMask {
inline constexpr unsigned Borderless = 0;
inline constexpr unsigned Titled = 1u << 0;
inline constexpr unsigned Closable = 1u << 1;
inline constexpr unsigned Miniaturizable = 1u << 2;
inline constexpr unsigned Resizable = 1u << 3;
inline constexpr unsigned FullSizeContentView = 1u << 15;
}  // namespace WindowStyleMask

enum class WindowButton { Close = 0, Miniaturize = 1, Zoom = 2 };
enum class WindowOrderingMode { Below = -1, Out = 0, Above = 1 };
enum class WindowTitleVisibility { Visible = 0, Hidden = 1 };

// What a display layer implements to show windows; every call is on the main thread.
class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual void windowDidChangeFrame(Window&) {}
    virtual void windowDidOrderFront(Window&) {}
    virtual void windowDidOrderOut(Window&) {}
    virtual void windowDidChangeLevel(Window&) {}
    virtual void windowNeedsDisplay(Window&) {}
    virtual void windowDidClose(Window&) {}
    // The window became or stopped being a child window.
    virtual void windowDidChangeParent(Window&) {}
    // The window became key: it takes the keyboard.
    virtual void windowDidBecomeKey(Window&) {}
};

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual void windowWillClose(Window&) {}
};

class Window : public Responder {
    QEL_OBJECT_CLASS("NSWindow")
public:
    Window();
    Window(const Rect& contentRect, unsigned styleMask);
    static WindowPtr make(const Rect& contentRect = {}, unsigned styleMask = WindowStyleMask::Borderless);
    ~Window() override;

    // Frame on the screen. Moving a window moves its child windows with it.
    const Rect& frame() const { return frame_; }
    void setFrame(const Rect& frame, bool display);
    void setFrameOrigin(Point origin);
    void setContentSize(Size size);

    const ViewPtr& contentView() const { return contentView_; }
    void setContentView(const ViewPtr& view);
    std::shared_ptr<ViewController> contentViewController() const { return contentViewController_; }
    void setContentViewController(const std::shared_ptr<ViewController>& vc);

    WindowLevel level() const { return level_; }
    void setLevel(WindowLevel level);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool o) {
        opaque_ = o;
        setViewsNeedDisplay();
    }
    const ColorPtr& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(ColorPtr c) {
        backgroundColor_ = std::move(c);
        setViewsNeedDisplay();
    }
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double a) {
        alpha_ = a;
        setViewsNeedDisplay();
    }
    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool s) { hasShadow_ = s; }
    bool isMovable() const { return movable_; }
    void setMovable(bool m) { movable_ = m; }
    unsigned styleMask() const { return styleMask_; }
    void setStyleMask(unsigned m) { styleMask_ = m; }
    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    WindowTitleVisibility titleVisibility() const { return titleVisibility_; }
    void setTitleVisibility(WindowTitleVisibility v) { titleVisibility_ = v; }
    bool titlebarAppearsTransparent() const { return titlebarTransparent_; }
    void setTitlebarAppearsTransparent(bool t) { titlebarTransparent_ = t; }
    // The title-bar buttons; made on first use, so that callers can hide them.
    std::shared_ptr<Button> standardWindowButton(WindowButton kind);
    int windowNumber() const { return windowNumber_; }

    // Ordering
    bool isVisible() const { return visible_; }
    bool isKeyWindow() const { return key_; }
    // Whether the window takes the keyboard when made key: as on the platform, a window without a
    // title bar does not.
    virtual bool canBecomeKeyWindow() const { return (styleMask_ & WindowStyleMask::Titled) != 0; }
    void resignKey() { key_ = false; }
    // Headless, QEL_HEADLESS_CLICK names the identifier of a view that a simulated user clicks
    // QEL_HEADLESS_CLICK_DELAY seconds (default 1) after a window comes to the front, so that
    // programs run without a display can be answered.
    void makeKeyAndOrderFront(const std::shared_ptr<foundation::Object>& sender);
    void orderFront(const std::shared_ptr<foundation::Object>& sender);
    void orderOut(const std::shared_ptr<foundation::Object>& sender);
    // Orders the window out and tells its delegate; a closed window can be shown again.
    void close();
    std::shared_ptr<WindowDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<WindowDelegate>& d) { delegate_ = d; }
    std::shared_ptr<WindowController> windowController() const { return windowController_.lock(); }
    void setWindowController(const std::shared_ptr<WindowController>& wc) { windowController_ = wc; }

    // Child windows move with their parent; a closed child leaves its parent's list.
    void addChildWindow(const WindowPtr& child, WindowOrderingMode place);
    void removeChildWindow(const WindowPtr& child);
    std::vector<WindowPtr> childWindows() const;
    WindowPtr parentWindow() const { return parent_.lock(); }
    // Where this child window lies against its parent: directly above or directly below it.
    WindowOrderingMode orderingInParent() const { return placeInParent_; }

    Point convertPointToScreen(Point p) const { return {p.x + frame_.origin.x, p.y + frame_.origin.y}; }
    Point convertPointFromScreen(Point p) const { return {p.x - frame_.origin.x, p.y - frame_.origin.y}; }
    Rect convertRectToScreen(const Rect& r) const { return {convertPointToScreen(r.origin), r.size}; }

    // Lays out the content view's tree now.
    void layoutIfNeeded();
    bool viewsNeedDisplay() const { return viewsNeedDisplay_; }
    void setViewsNeedDisplay(bool flag = true);
    // Called by views that changed; tells the backend once per change.
    void viewNeedsDisplay(View& view);
    void displayIfNeeded();

    // Events. postEvent queues an event for this window; the application sends queued events to
    // the window on the next turn of the main run loop, unless a tracking loop takes them first.
    void postEvent(const EventPtr& event, bool atStart = false);
    // The first queued event matching `mask`, removed from the queue (others stay queued). When
    // none is queued it runs the main run loop in `mode` until one is posted, or until
    // `untilTime` (clock time) passes when one is given.
    EventPtr nextEvent(EventMask mask, std::optional<double> untilTime = std::nullopt,
                       foundation::RunLoopMode mode = foundation::RunLoopMode::EventTracking, bool dequeue = true);
    std::size_t pendingEventCount() const { return events_.size(); }
    // Sends queued events to their views now (tests; the application does it on its own).
    void dispatchQueuedEvents();
    // Delivers one event: presses go to the view under the pointer, releases and drags to the view
    // that took the press; a key press clicks the enabled, visible button whose key equivalent it types.
    virtual void sendEvent(const EventPtr& event);

    // The display layer of this window, if any.
    WindowBackend* backend() const { return backend_.get(); }
    void setBackend(std::shared_ptr<WindowBackend> backend) { backend_ = std::move(backend); }
    // Makes the backend of every window made from now on (nullptr: headless).
    static void setBackendFactory(std::function<std::shared_ptr<WindowBackend>(Window&)> factory);

    // The animator: property changes made through it are animated in the current animation group.
    class Animator {
    public:
        explicit Animator(Window& w) : window_(w) {}
        void setFrameOrigin(Point origin);
        void setFrame(const Rect& frame, bool display);
        void setAlphaValue(double alpha);

    private:
        Window& window_;
    };
    Animator animator() { return Animator(*this); }

    void configureFromLayout(const nlohmann::json& node, LayoutContext& context) override;

private:
    void setVisible(bool visible);
    void scheduleEventDispatch();
    void scheduleHeadlessClick();
    void appearanceChanged(const ViewPtr& root, bool visible);

    Rect frame_;
    ViewPtr contentView_;
    std::shared_ptr<ViewController> contentViewController_;
    WindowLevel level_ = kNormalWindowLevel;
    bool opaque_ = true;
    ColorPtr backgroundColor_ = Color::colorWithRGB255(236, 236, 236);
    double alpha_ = 1;
    bool hasShadow_ = true;
    bool movable_ = true;
    unsigned styleMask_ = WindowStyleMask::Borderless;
    std::string title_;
    WindowTitleVisibility titleVisibility_ = WindowTitleVisibility::Visible;
    bool titlebarTransparent_ = false;
    std::vector<std::shared_ptr<Button>> standardButtons_;
    int windowNumber_ = 0;
    bool visible_ = false;
    bool key_ = false;
    bool viewsNeedDisplay_ = true;
    std::weak_ptr<WindowDelegate> delegate_;
    std::weak_ptr<WindowController> windowController_;
    std::vector<std::weak_ptr<Window>> children_;
    std::weak_ptr<Window> parent_;
    WindowOrderingMode placeInParent_ = WindowOrderingMode::Above;
    std::deque<EventPtr> events_;
    int trackingDepth_ = 0;
    bool dispatchScheduled_ = false;
    std::weak_ptr<View> mouseDownView_;
    std::shared_ptr<WindowBackend> backend_;
};

}  // namespace appkit
