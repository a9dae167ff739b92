#pragma once
// Screens. Headless, the screens come from QEL_SCREEN: "1440x900" (the default), several joined
// by commas ("1440x900,2560x1440+1440+0"), or "none" for a machine without a screen; a malformed
// value falls back to 1440x900 with a message. A display backend provides them instead (asked at
// every look), and a test may set them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppKit/Geometry.h"
#include "Foundation/Object.h"

namespace appkit {

class Screen;
using ScreenPtr = std::shared_ptr<Screen>;

class Screen : public foundation::Object {
    QEL_OBJECT_CLASS("NSScreen")
public:
    Screen() = default;
    explicit Screen(const Rect& frame) : frame_(frame) {}

    // The screen with the key window, else the first screen; none without screens.
    static ScreenPtr mainScreen();
    static std::vector<ScreenPtr> screens();
    // Replaces the screens (the first is the main one); this wins over a provider.
    static void setScreens(const std::vector<Rect>& frames);
    // Where the screens come from while no test has set them: the display's monitors, main first.
    static void setScreenProvider(std::function<std::vector<Rect>()> provider);
    // Back to what QEL_SCREEN says.
    static void resetScreens();
    // The frames a QEL_SCREEN value describes; none when the text is malformed.
    static std::optional<std::vector<Rect>> parseScreenSetting(const std::string& text);

    const Rect& frame() const { return frame_; }
    // The frame without the menu bar at its top.
    Rect visibleFrame() const;
    double backingScaleFactor() const { return 1.0; }

private:
    Rect frame_;
};

}  // namespace appkit
