#include "AppKit/X11Backend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "AppKit/Event.h"
#include "AppKit/Renderer.h"
#include "AppKit/Screen.h"
#include "AppKit/Window.h"
#include "Dispatch/Queue.h"
#include "Foundation/RunLoop.h"

#include <cairo-xlib.h>
#include <cairo.h>
// Xlib last: its macros (None, True, Status...) would clash with the toolkit's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace appkit {

namespace {

class XWindowBackend;

struct Connection {
    Display* display = nullptr;
    int screen = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    std::map<::Window, XWindowBackend*> byXID;
    std::vector<XWindowBackend*> all;
    unsigned long orderCounter = 0;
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
        if (w != width_ || h != height_) dirty_ = true;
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
        cairo_surface_t* target = cairo_xlib_surface_create(c.display, xid_, DefaultVisual(c.display, c.screen), w, h);
        cairo_t* out = cairo_create(target);
        cairo_set_source_rgb(out, 0, 0, 0);
        cairo_paint(out);
        cairo_set_source_surface(out, image, 0, 0);
        cairo_paint(out);
        cairo_destroy(out);
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
        if (!owner_.isOpaque()) shapeFromAlpha(image, w, h);
        cairo_surface_destroy(image);
    }

    void markDirty() { dirty_ = true; }
    bool isMapped() const { return xid_ && owner_.isVisible(); }
    unsigned long order() const { return order_; }
    ::Window xid() const { return xid_; }
    Window& owner() { return owner_; }
    int height() const { return height_; }

private:
    struct Geometry {
        int x, y, w, h;
    };
    Geometry xGeometry() const {
        const Rect& f = owner_.frame();
        int w = std::max(1, int(std::lround(f.width())));
        int h = std::max(1, int(std::lround(f.height())));
        int x = int(std::lround(f.minX()));
        int y = int(std::lround(connection().screenHeight - f.maxY()));
        return {x, y, w, h};
    }

    void create() {
        auto& c = connection();
        auto [x, y, w, h] = xGeometry();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = 1;
        attributes.background_pixmap = 0;  // no background: the renderer paints every pixel
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        xid_ = XCreateWindow(c.display, RootWindow(c.display, c.screen), x, y, unsigned(w), unsigned(h), 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
        width_ = w;
        height_ = h;
        std::string name = owner_.title().empty() ? "qel-window-" + std::to_string(owner_.windowNumber()) : owner_.title();
        XStoreName(c.display, xid_, name.c_str());
        c.byXID[xid_] = this;
    }

    // Without a compositor a window cannot be see-through: what the renderer left transparent
    // (a card's rounded corners) is cut out of the window's shape instead.
    void shapeFromAlpha(cairo_surface_t* image, int w, int h) {
        auto& c = connection();
        int event = 0, error = 0;
        if (!XShapeQueryExtension(c.display, &event, &error)) return;
        cairo_surface_flush(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        int stride = cairo_image_surface_get_stride(image);
        int rowBytes = (w + 7) / 8;
        std::vector<char> bits(std::size_t(rowBytes) * h, 0);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
            for (int x = 0; x < w; ++x)
                if ((row[x] >> 24) >= 0x80) bits[std::size_t(y) * rowBytes + x / 8] |= char(1 << (x % 8));
        }
        Pixmap mask = XCreateBitmapFromData(c.display, xid_, bits.data(), unsigned(w), unsigned(h));
        if (!mask) return;
        XShapeCombineMask(c.display, xid_, ShapeBounding, 0, 0, mask, ShapeSet);
        XFreePixmap(c.display, mask);
    }

    void unmap() {
        if (!xid_) return;
        XUnmapWindow(connection().display, xid_);
        XFlush(connection().display);
    }

    // Override-redirect windows have no window manager to keep levels: raise them in level order.
    static void restack() {
        auto& c = connection();
        std::vector<XWindowBackend*> shown;
        for (auto* b : c.all)
            if (b->isMapped()) shown.push_back(b);
        std::stable_sort(shown.begin(), shown.end(), [](XWindowBackend* a, XWindowBackend* b) {
            if (a->owner_.level() != b->owner_.level()) return a->owner_.level() < b->owner_.level();
            return a->order_ < b->order_;
        });
        for (auto* b : shown) XRaiseWindow(c.display, b->xid_);
    }

    Window& owner_;
    ::Window xid_ = 0;
    int width_ = 0, height_ = 0;
    bool dirty_ = true;
    unsigned long order_ = 0;
};

void deliverButton(const XButtonEvent& e, bool press) {
    auto& c = connection();
    auto it = c.byXID.find(e.window);
    if (it == c.byXID.end()) return;
    EventType type;
    if (e.button == Button1) type = press ? EventType::LeftMouseDown : EventType::LeftMouseUp;
    else if (e.button == Button3) type = press ? EventType::RightMouseDown : EventType::RightMouseUp;
    else return;
    XWindowBackend* backend = it->second;
    auto window = std::static_pointer_cast<Window>(backend->owner().shared_from_this());
    Event::setMouseLocation({double(e.x_root), double(c.screenHeight - e.y_root)});
    Point location{double(e.x), double(backend->height() - e.y)};
    window->postEvent(Event::mouseEvent(type, location, window));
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
            default: break;
        }
    }
}

bool connected = false;

}  // namespace

bool X11Backend::connectIfDisplayed() {
    static bool tried = false;
    if (tried) return connected;
    tried = true;
    const char* name = std::getenv("DISPLAY");
    const char* headless = std::getenv("QEL_HEADLESS");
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
    Screen::setScreens({Rect{0, 0, double(c.screenWidth), double(c.screenHeight)}});
    Window::setBackendFactory([](Window& window) { return std::make_shared<XWindowBackend>(window); });
    auto& loop = foundation::RunLoop::main();
    loop.addSource(ConnectionNumber(display), foundation::kCommonModes, processEvents);
    loop.addBeforeWaitingObserver(foundation::kCommonModes, flush);
    return true;
}

bool X11Backend::isConnected() { return connected; }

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
    auto backends = c.all;
    for (auto* b : backends) b->paintIfNeeded();
    XFlush(c.display);
}

}  // namespace appkit
