/*
 * Binds a layout's "window" outlet to setWindow and loads a controller's window on first request
 * from its layout name, between windowWillLoad and windowDidLoad; showWindow and close forward to
 * that window.
 */
#include "AppKit/WindowController.h"

#include <cstdio>

#include "AppKit/Bindings.h"
#include "AppKit/LayoutLoader.h"

namespace appkit {

QEL_REGISTER_CLASS(WindowController, "NSResponder");

QEL_REGISTER_BINDINGS(WindowController) {
    b.outlet("window", [](WindowController& wc, const foundation::ObjectPtr& value) {
        auto window = std::dynamic_pointer_cast<Window>(value);
        if (value && !window) return false;
        wc.setWindow(window);
        return true;
    });
}

WindowPtr WindowController::window() {
    // loadAttempted_ makes loading one-shot: if the layout fails or sets no window, later calls
    // return null without loading again.
    if (!window_ && windowNibName_ && !loadAttempted_) {
        loadAttempted_ = true;
        windowWillLoad();
        loadWindow();
        // windowDidLoad runs only when loading produced a window.
        if (window_) windowDidLoad();
    }
    return window_;
}

void WindowController::setWindow(const WindowPtr& window) {
    if (window_ == window) return;
    window_ = window;
    if (window) window->setWindowController(std::static_pointer_cast<WindowController>(shared_from_this()));
}

void WindowController::loadWindow() {
    if (!windowNibName_) return;
    auto loaded = loadLayout(*windowNibName_, shared_from_this());
    if (!loaded) std::fprintf(stderr, "%s\n", loaded.error()->localizedDescription().c_str());
}

void WindowController::showWindow(const std::shared_ptr<foundation::Object>& sender) {
    if (auto w = window()) w->makeKeyAndOrderFront(sender);
}

void WindowController::close() {
    if (window_) window_->close();
}

}  // namespace appkit
