#pragma once
// The X11 display: when DISPLAY is set (and QEL_HEADLESS is not "1"), windows become
// override-redirect X windows, the main screen is the X screen, and pointer presses and releases
// become the platform's mouse events on the window's queue. Painting is coalesced: a window that
// changed is painted once, before the main run loop next waits.

#include <memory>

#include "AppKit/Geometry.h"

namespace appkit {

class Window;

class X11Backend {
public:
    // Connects once, on first use; false when there is no display (headless).
    static bool connectIfDisplayed();
    static bool isConnected();
    // The X window showing `window`; 0 while it has none.
    static unsigned long xWindowOf(const Window& window);
    // Paints every window that needs it and sends what is queued to the server.
    static void flush();
};

}  // namespace appkit
