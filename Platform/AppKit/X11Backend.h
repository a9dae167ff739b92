#pragma once
// The X11 display: when DISPLAY is set (and QEL_HEADLESS is not "1"), windows become
// override-redirect X windows, the screens are the monitors XRandR reports (the primary one is the
// main screen; the X screen without XRandR), and pointer presses and releases and key presses
// become the platform's events on the window's queue. A child window is stacked directly above its
// parent. While a global monitor of mouse buttons is installed, the pointer is grabbed (with owner
// events, as a desktop menu takes it): a press outside the program's windows becomes a global
// event for the monitors. With a compositing manager windows carry real alpha and draw their own
// shadow; without one a see-through window is cut to its shape. Painting is coalesced: a window
// that changed is painted once, before the main run loop next waits. QEL_X11_ALPHA=0 ignores a
// compositor.

#include <memory>

#include "AppKit/Geometry.h"

namespace appkit {

class Window;

class X11Backend {
public:
    // Connects once, on first use; false when there is no display (headless).
    static bool connectIfDisplayed();
    static bool isConnected();
    // Whether windows are drawn with alpha by a compositing manager.
    static bool isComposited();
    // The X window showing `window`; 0 while it has none.
    static unsigned long xWindowOf(const Window& window);
    // Paints every window that needs it and sends what is queued to the server.
    static void flush();
};

}  // namespace appkit
