#include "AppKit/X11Backend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AppKit/Application.h"
#include "AppKit/EnvironmentSetting.h"
#include "AppKit/Event.h"
#include "AppKit/Renderer.h"
#include "AppKit/Screen.h"
#include "AppKit/Window.h"
#include "Dispatch/Queue.h"
#include "Foundation/RunLoop.h"

#include <cairo-xlib.h>
#include <cairo.h>
// Xlib last: its macros (None, True, Status...) would clash with the toolkit's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/shape.h>
#ifdef QEL_HAVE_XRANDR
#include <X11/extensions/Xrandr.h>
#endif

namespace appkit {

namespace {

class XWindowBackend;

// Pixels at least this covered (of 255) belong to a shaped window.
constexpr std::uint32_t kShapeThreshold = 0x80;
// Room around a composited window for its shadow.
constexpr int kShadowMargin = 24;

struct Connection {
    Display* display = nullptr;
    int screen = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    // With a compositing manager: a 32-bit visual, so windows carry real alpha.
    bool composited = false;
    Visual* argbVisual = nullptr;
    Colormap argbColormap = 0;
    bool randr = false;
    std::map<::Window, XWindowBackend*> byXID;
    std::vector<XWindowBackend*> all;
    // The windows as last stacked, bottom to top.
    std::vector<XWindowBackend*> stack;
    unsigned long orderCounter = 0;
    // The pointer is taken while a global monitor watches mouse buttons, as a menu takes it.
    bool pointerWanted = false;
    bool pointerGrabbed = false;
    bool grabFailureTold = false;
    // The window that took the press being held: its release goes to it wherever it happens.
    XWindowBackend* pressWindow = nullptr;
};

Connection& connection() {
    static auto* c = new Connection();
    return *c;
}

int onXError(Display* display, XErrorEvent* error) {
    char text[160] = {0};
    XGetErrorText(display, error->error_code, text, sizeof text - 1);
    std::fprintf(stderr, "X error: %s (request %d)\n", text, int(error->request_code));
    return 0;
}

class XWindowBackend : public WindowBackend {
public:
    explicit XWindowBackend(Window& owner) : owner_(owner) { connection().all.push_back(this); }
    ~XWindowBackend() override {
        auto& c = connection();
        c.all.erase(std::remove(c.all.begin(), c.all.end(), this), c.all.end());
        c.stack.erase(std::remove(c.stack.begin(), c.stack.end(), this), c.stack.end());
        if (c.pressWindow == this) c.pressWindow = nullptr;
        if (xid_) {
            c.byXID.erase(xid_);
            XDestroyWindow(c.display, xid_);
            XFlush(c.display);
        }
    }

    void windowDidChangeFrame(Window&) override {
        if (!xid_) return;
        auto [x, y, w, h] = xGeometry();
        XMoveResizeWindow(connection().display, xid_, x, y, unsigned(w), unsigned(h));
        w -= 2 * margin_;
        h -= 2 * margin_;
        if (w != width_ || h != height_) {
            dirty_ = true;
            limitInputToFrame(w, h);
        }
        width_ = w;
        height_ = h;
        foundation::RunLoop::main().wakeUp();
    }
    void windowDidOrderFront(Window&) override {
        auto& c = connection();
        if (!xid_) create();
        order_ = ++c.orderCounter;
        XMapWindow(c.display, xid_);
        restack();
        dirty_ = true;
        foundation::RunLoop::main().wakeUp();
    }
    void windowDidOrderOut(Window&) override { unmap(); }
    void windowDidClose(Window&) override { unmap(); }
    void windowDidChangeLevel(Window&) override {
        if (xid_) restack();
    }
    void windowDidChangeParent(Window&) override {
        if (xid_) restack();
    }
    void windowDidBecomeKey(Window&) override {
        if (!xid_) return;
        auto& c = connection();
        XRaiseWindow(c.display, xid_);
        restack();
        XSetInputFocus(c.display, xid_, RevertToPointerRoot, CurrentTime);
        XFlush(c.display);
    }
    void windowNeedsDisplay(Window&) override {
        dirty_ = true;
        foundation::RunLoop::main().wakeUp();
    }

    void paintIfNeeded() {
        if (!dirty_ || !xid_ || !owner_.isVisible()) return;
        dirty_ = false;
        owner_.layoutIfNeeded();
        auto& c = connection();
        int w = width_, h = height_;
        // Painted off screen first, so the window never shows a half-drawn frame.
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(image);
        Renderer::paintWindow(owner_, cr);
        cairo_destroy(cr);
        cairo_surface_flush(image);
        bool shaped = !composited_ && !owner_.isOpaque();
        if (shaped) flattenEdges(image, w, h);
        int m = margin_;
        cairo_surface_t* target = cairo_xlib_surface_create(
            c.display, xid_, composited_ ? c.argbVisual : DefaultVisual(c.display, c.screen), w + 2 * m, h + 2 * m);
        cairo_t* out = cairo_create(target);
        cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
        if (composited_) {
            cairo_set_source_rgba(out, 0, 0, 0, 0);
            cairo_paint(out);
            cairo_set_operator(out, CAIRO_OPERATOR_OVER);
            if (m > 0) Renderer::paintWindowShadow(out, image, m, m);
            cairo_set_source_surface(out, image, m, m);
            cairo_paint(out);
        } else {
            cairo_set_source_surface(out, image, 0, 0);
            cairo_paint(out);
        }
        cairo_destroy(out);
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
        if (shaped) shapeFromAlpha(image, w, h);
        cairo_surface_destroy(image);
    }

    void markDirty() {
        dirty_ = true;
        foundation::RunLoop::main().wakeUp();
    }
    bool isMapped() const { return xid_ && owner_.isVisible(); }
    unsigned long order() const { return order_; }
    ::Window xid() const { return xid_; }
    Window& owner() { return owner_; }
    int height() const { return height_; }
    int margin() const { return margin_; }

private:
    struct Geometry {
        int x, y, w, h;
    };
    // The X window's place and size: the window's frame, grown by the shadow's margin.
    Geometry xGeometry() const {
        const Rect& f = owner_.frame();
        int w = std::max(1, int(std::lround(f.width())));
        int h = std::max(1, int(std::lround(f.height())));
        int x = int(std::lround(f.minX()));
        int y = int(std::lround(connection().screenHeight - f.maxY()));
        return {x - margin_, y - margin_, w + 2 * margin_, h + 2 * margin_};
    }

    void create() {
        auto& c = connection();
        composited_ = c.composited;
        // A composited window that wants a shadow draws it itself, in a margin around its frame.
        margin_ = composited_ && owner_.hasShadow() && !owner_.isOpaque() ? kShadowMargin : 0;
        auto [x, y, w, h] = xGeometry();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = 1;
        attributes.background_pixmap = 0;  // no background: the renderer paints every pixel
        attributes.border_pixel = 0;
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask;
        unsigned long mask = CWOverrideRedirect | CWBackPixmap | CWEventMask | CWBorderPixel;
        int depth = CopyFromParent;
        Visual* visual = CopyFromParent;
        if (composited_) {
            depth = 32;
            visual = c.argbVisual;
            attributes.colormap = c.argbColormap;
            mask |= CWColormap;
        }
        xid_ = XCreateWindow(c.display, RootWindow(c.display, c.screen), x, y, unsigned(w), unsigned(h), 0, depth,
                             InputOutput, visual, mask, &attributes);
        width_ = w - 2 * margin_;
        height_ = h - 2 * margin_;
        std::string name =
            owner_.title().empty() ? "qel-window-" + std::to_string(owner_.windowNumber()) : owner_.title();
        XStoreName(c.display, xid_, name.c_str());
        c.byXID[xid_] = this;
        limitInputToFrame(width_, height_);
    }

    // Clicks on the shadow are not the window's: they fall through to what is below.
    void limitInputToFrame(int w, int h) {
        if (margin_ == 0 || !xid_) return;
        int event = 0, error = 0;
        if (!XShapeQueryExtension(connection().display, &event, &error)) return;
        XRectangle frame{short(margin_), short(margin_), static_cast<unsigned short>(w),
                         static_cast<unsigned short>(h)};
        XShapeCombineRectangles(connection().display, xid_, ShapeInput, 0, 0, &frame, 1, ShapeSet, Unsorted);
    }

    // Without a compositor a pixel is shown or not: the window's shape keeps the pixels that are
    // at least half covered (kShapeThreshold), and those are shown in their own colour at full
    // strength, not blended with the black an unshaped window would have below.
    static void flattenEdges(cairo_surface_t* image, int w, int h) {
        unsigned char* data = cairo_image_surface_get_data(image);
        int stride = cairo_image_surface_get_stride(image);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
            for (int x = 0; x < w; ++x) {
                std::uint32_t p = row[x], a = p >> 24;
                if (a == 0xff || a < kShapeThreshold) continue;
                auto channel = [&](int shift) {
                    return std::min<std::uint32_t>(255, (((p >> shift) & 0xff) * 255 + a / 2) / a);
                };
                row[x] = 0xff000000u | channel(16) << 16 | channel(8) << 8 | channel(0);
            }
        }
        cairo_surface_mark_dirty(image);
    }

    // What the renderer left transparent (a card's rounded corners) is cut out of the window's shape.
    void shapeFromAlpha(cairo_surface_t* image, int w, int h) {
        auto& c = connection();
        int event = 0, error = 0;
        if (!XShapeQueryExtension(c.display, &event, &error)) return;
        const unsigned char* data = cairo_image_surface_get_data(image);
        int stride = cairo_image_surface_get_stride(image);
        int rowBytes = (w + 7) / 8;
        std::vector<char> bits(std::size_t(rowBytes) * h, 0);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
            for (int x = 0; x < w; ++x)
                if ((row[x] >> 24) >= kShapeThreshold) bits[std::size_t(y) * rowBytes + x / 8] |= char(1 << (x % 8));
        }
        if (bits == shape_ && shapeWidth_ == w) return;
        shape_ = bits;
        shapeWidth_ = w;
        Pixmap mask = XCreateBitmapFromData(c.display, xid_, bits.data(), unsigned(w), unsigned(h));
        if (!mask) return;
        XShapeCombineMask(c.display, xid_, ShapeBounding, 0, 0, mask, ShapeSet);
        XFreePixmap(c.display, mask);
        // What the cut-out uncovers is shown again by the windows below, which keep no background
        // of their own: repaint them rather than wait for the server's exposures.
        for (auto* other : c.all)
            if (other != this && other->isMapped()) other->markDirty();
        foundation::RunLoop::main().wakeUp();
    }

    void unmap() {
        if (!xid_) return;
        XUnmapWindow(connection().display, xid_);
        XFlush(connection().display);
    }

    // Override-redirect windows have no window manager to keep levels: raise them in level order,
    // each child window directly above (or below) its parent, whatever its own level.
    static void restack() {
        auto& c = connection();
        std::vector<XWindowBackend*> shown;
        for (auto* b : c.all)
            if (b->isMapped()) shown.push_back(b);
        auto parentOf = [&](XWindowBackend* b) -> XWindowBackend* {
            auto parent = b->owner_.parentWindow();
            if (!parent) return nullptr;
            for (auto* other : shown)
                if (&other->owner_ == parent.get()) return other;
            return nullptr;
        };
        auto byOrder = [](XWindowBackend* a, XWindowBackend* b) { return a->order_ < b->order_; };
        std::vector<XWindowBackend*> roots;
        for (auto* b : shown)
            if (!parentOf(b)) roots.push_back(b);
        std::stable_sort(roots.begin(), roots.end(), [&](XWindowBackend* a, XWindowBackend* b) {
            if (a->owner_.level() != b->owner_.level()) return a->owner_.level() < b->owner_.level();
            return byOrder(a, b);
        });
        std::vector<XWindowBackend*> bottomToTop;
        std::function<void(XWindowBackend*, int)> place = [&](XWindowBackend* b, int depth) {
            std::vector<XWindowBackend*> children;
            for (auto* other : shown)
                if (parentOf(other) == b) children.push_back(other);
            std::stable_sort(children.begin(), children.end(), byOrder);
            if (depth > 16) children.clear();  // a cycle of parents is not ours to follow
            for (auto* child : children)
                if (static_cast<int>(child->owner_.orderingInParent()) < 0) place(child, depth + 1);
            bottomToTop.push_back(b);
            for (auto* child : children)
                if (static_cast<int>(child->owner_.orderingInParent()) >= 0) place(child, depth + 1);
        };
        for (auto* r : roots) place(r, 0);
        for (auto* b : bottomToTop) XRaiseWindow(c.display, b->xid_);
        c.stack = bottomToTop;
    }

    Window& owner_;
    ::Window xid_ = 0;
    int width_ = 0, height_ = 0;
    bool composited_ = false;
    int margin_ = 0;
    std::vector<char> shape_;  // the bits of the shape last set
    int shapeWidth_ = 0;
    bool dirty_ = true;
    unsigned long order_ = 0;
};

std::optional<EventType> buttonEventType(unsigned button, bool press) {
    if (button == Button1) return press ? EventType::LeftMouseDown : EventType::LeftMouseUp;
    if (button == Button3) return press ? EventType::RightMouseDown : EventType::RightMouseUp;
    return std::nullopt;
}

// The pointer at a root position, in the toolkit's bottom-left screen coordinates.
Point screenPoint(int xRoot, int yRoot) { return {double(xRoot), double(connection().screenHeight - yRoot)}; }

void post(XWindowBackend* backend, EventType type, Point screen, Point inWindow) {
    auto window = std::static_pointer_cast<Window>(backend->owner().shared_from_this());
    Event::setMouseLocation(screen);
    window->postEvent(Event::mouseEvent(type, inWindow, window));
}

// The topmost of this program's shown windows whose frame holds the screen point.
XWindowBackend* windowAt(Point screen) {
    auto& c = connection();
    for (auto it = c.stack.rbegin(); it != c.stack.rend(); ++it)
        if ((*it)->isMapped() && mouseInRect(screen, (*it)->owner().frame(), false)) return *it;
    return nullptr;
}

void deliverButton(const XButtonEvent& e, bool press) {
    auto& c = connection();
    auto type = buttonEventType(e.button, press);
    if (!type) return;
    Point screen = screenPoint(e.x_root, e.y_root);
    XWindowBackend* target = nullptr;
    if (auto it = c.byXID.find(e.window); it != c.byXID.end()) target = it->second;
    // The release of a press goes where the press went, as under X's own implicit grab.
    XWindowBackend* backend = !press && c.pressWindow ? c.pressWindow : target;
    // Otherwise it came through the pointer grab: X gave it to no window of ours. A press within
    // one of our frames (a cut-out corner) is still that window's; the rest is another program's.
    if (!backend && press) backend = windowAt(screen);
    c.pressWindow = press ? backend : nullptr;
    if (!backend) {
        Event::setMouseLocation(screen);
        Application::shared()->postGlobalEvent(Event::mouseEvent(*type, screen, nullptr));
        return;
    }
    if (backend == target)
        post(backend, *type, screen,
             {double(e.x - backend->margin()), double(backend->height() - (e.y - backend->margin()))});
    else post(backend, *type, screen, backend->owner().convertPointFromScreen(screen));
}

constexpr EventMask kButtonEvents = eventMask(EventType::LeftMouseDown) | eventMask(EventType::LeftMouseUp) |
                                    eventMask(EventType::RightMouseDown) | eventMask(EventType::RightMouseUp);

// Presses elsewhere on the screen reach this program only through a grab of the pointer: with
// owner events, our own windows still get theirs as usual, the rest come to the root window.
void tryGrabPointer() {
    auto& c = connection();
    if (!c.pointerWanted || c.pointerGrabbed) return;
    int result = XGrabPointer(c.display, RootWindow(c.display, c.screen), True, ButtonPressMask | ButtonReleaseMask,
                              GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
    if (result == GrabSuccess) {
        c.pointerGrabbed = true;
        return;
    }
    // Another program holds the pointer; asked again at the next turn of the run loop.
    if (!c.grabFailureTold)
        std::fprintf(stderr, "cannot take the pointer (%s): clicks in other programs are not seen yet\n",
                     result == AlreadyGrabbed ? "another program holds it"
                     : result == GrabFrozen   ? "it is frozen"
                                              : "refused");
    c.grabFailureTold = true;
}

void globalMonitorsChanged(EventMask mask) {
    auto& c = connection();
    c.pointerWanted = (mask & kButtonEvents) != 0;
    if (c.pointerWanted) {
        tryGrabPointer();
    } else {
        c.grabFailureTold = false;
        if (c.pointerGrabbed) XUngrabPointer(c.display, CurrentTime);
        c.pointerGrabbed = false;
    }
    XFlush(c.display);
}

void deliverKey(XKeyEvent& e) {
    auto& c = connection();
    auto it = c.byXID.find(e.window);
    if (it == c.byXID.end()) return;
    char buffer[16] = {0};
    KeySym sym = 0;
    int n = XLookupString(&e, buffer, sizeof buffer - 1, &sym, nullptr);
    std::string characters;
    if (sym == XK_Return || sym == XK_KP_Enter) characters = "\r";
    else if (sym == XK_Escape) characters = "\x1b";
    else if (n > 0) characters.assign(buffer, std::size_t(n));
    if (characters.empty()) return;
    auto window = std::static_pointer_cast<Window>(it->second->owner().shared_from_this());
    window->postEvent(Event::keyEvent(EventType::KeyDown, characters, window));
}

void processEvents() {
    auto& c = connection();
    while (XPending(c.display) > 0) {
        XEvent event;
        XNextEvent(c.display, &event);
        switch (event.type) {
            case Expose:
                if (auto it = c.byXID.find(event.xexpose.window); it != c.byXID.end()) it->second->markDirty();
                break;
            case ButtonPress: deliverButton(event.xbutton, true); break;
            case ButtonRelease: deliverButton(event.xbutton, false); break;
            case KeyPress: deliverKey(event.xkey); break;
            default: break;
        }
    }
}

bool connected = false;

// A compositing manager owns _NET_WM_CM_S<screen>; with one and a 32-bit visual, windows get alpha.
void detectCompositor() {
    auto& c = connection();
    const char* setting = std::getenv("QEL_X11_ALPHA");
    if (setting && std::string(setting) == "0") return;
    if (setting && *setting && std::string(setting) != "1")
        reportUnreadableSetting("QEL_X11_ALPHA", setting, "0 or 1", "1 (alpha when a compositor runs)");
    std::string name = "_NET_WM_CM_S" + std::to_string(c.screen);
    Atom selection = XInternAtom(c.display, name.c_str(), False);
    if (XGetSelectionOwner(c.display, selection) == 0) return;
    XVisualInfo info;
    if (!XMatchVisualInfo(c.display, c.screen, 32, TrueColor, &info)) return;
    c.argbVisual = info.visual;
    c.argbColormap = XCreateColormap(c.display, RootWindow(c.display, c.screen), info.visual, AllocNone);
    c.composited = true;
}

// The screens as XRandR reports its monitors, the primary one first, in the toolkit's bottom-left
// coordinates; the X screen when XRandR has none to report.
std::vector<Rect> monitorFrames() {
    auto& c = connection();
    std::vector<Rect> frames;
#ifdef QEL_HAVE_XRANDR
    if (c.randr) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(c.display, RootWindow(c.display, c.screen), True, &count);
        for (int i = 0; monitors && i < count; ++i) {
            const auto& m = monitors[i];
            if (m.width <= 0 || m.height <= 0) continue;
            Rect frame{double(m.x), double(c.screenHeight - m.y - m.height), double(m.width), double(m.height)};
            if (m.primary) frames.insert(frames.begin(), frame);
            else frames.push_back(frame);
        }
        if (monitors) XRRFreeMonitors(monitors);
    }
#endif
    if (frames.empty()) frames.push_back({0, 0, double(c.screenWidth), double(c.screenHeight)});
    return frames;
}

}  // namespace

bool X11Backend::connectIfDisplayed() {
    static bool tried = false;
    if (tried) return connected;
    tried = true;
    const char* name = std::getenv("DISPLAY");
    const char* headless = std::getenv("QEL_HEADLESS");
    if (headless && *headless && std::string(headless) != "1" && std::string(headless) != "0")
        reportUnreadableSetting("QEL_HEADLESS", headless, "0 or 1", "0 (the display when DISPLAY is set)");
    if (!name || !*name || (headless && std::string(headless) == "1")) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open X display \"%s\": running headless\n", name);
        return false;
    }
    XSetErrorHandler(onXError);
    auto& c = connection();
    c.display = display;
    c.screen = DefaultScreen(display);
    c.screenWidth = DisplayWidth(display, c.screen);
    c.screenHeight = DisplayHeight(display, c.screen);
    connected = true;
    detectCompositor();
#ifdef QEL_HAVE_XRANDR
    int rrEvent = 0, rrError = 0, major = 0, minor = 0;
    c.randr = XRRQueryExtension(display, &rrEvent, &rrError) && XRRQueryVersion(display, &major, &minor) &&
              (major > 1 || (major == 1 && minor >= 5));
#endif
    // Monitors can come and go: asked afresh at every look at the screens.
    Screen::setScreenProvider(monitorFrames);
    Window::setBackendFactory([](Window& window) { return std::make_shared<XWindowBackend>(window); });
    Event::setGlobalMonitorObserver(globalMonitorsChanged);
    if (Event::globalMonitorMask() & kButtonEvents) globalMonitorsChanged(Event::globalMonitorMask());
    auto& loop = foundation::RunLoop::main();
    loop.addSource(ConnectionNumber(display), foundation::kCommonModes, processEvents);
    loop.addBeforeWaitingObserver(foundation::kCommonModes, flush);
    return true;
}

bool X11Backend::isConnected() { return connected; }

bool X11Backend::isComposited() { return connected && connection().composited; }

unsigned long X11Backend::xWindowOf(const Window& window) {
    if (!connected) return 0;
    for (auto* b : connection().all)
        if (&b->owner() == &window) return b->xid();
    return 0;
}

void X11Backend::flush() {
    if (!connected) return;
    auto& c = connection();
    // Events Xlib already read into its buffer do not make the descriptor readable.
    processEvents();
    tryGrabPointer();
    auto backends = c.all;
    for (auto* b : backends) b->paintIfNeeded();
    XFlush(c.display);
}

}  // namespace appkit
