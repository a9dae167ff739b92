/*
 * Loads the notification window as a transparent window with the held view placed in its box, then
 * slides it onto the screen. presentWindow reads the window's current size, places it just past
 * the screen's right edge without animation, and then animates only the x origin. With a 1440 by
 * 900 screen at the origin and a 360 by 100 window, the window starts at (1440, 770), since 900 -
 * 100 - 30 = 770, and ends at (1060, 770), since 1440 - 360 - 20 = 1060.
 */
#include "QelNotificationWindowController.h"

#include "AppKit/AnimationContext.h"
#include "AppKit/Bindings.h"
#include "AppKit/Screen.h"
#include "AppKit/Window.h"

QEL_REGISTER_CLASS(QelNotificationWindowController, "NSWindowController");
// Binds the layout file's "contentBox" outlet to the weak contentBox field.
QEL_REGISTER_BINDINGS(QelNotificationWindowController) {
    b.outlet("contentBox", &QelNotificationWindowController::contentBox);
}

namespace {
constexpr double kTopMargin = 30;
constexpr double kRightMargin = 20;
constexpr double kSlideDuration = 0.5;
}  // namespace

QelNotificationWindowController::QelNotificationWindowController(appkit::WindowPtr window)
    : appkit::WindowController(std::move(window)) {}

QelNotificationWindowController::QelNotificationWindowController(std::string windowNibName)
    : appkit::WindowController(std::move(windowNibName)) {}

void QelNotificationWindowController::windowDidLoad() {
    appkit::WindowController::windowDidLoad();
    auto w = window();
    // The base setup runs first; a controller that ends up with no window does nothing more.
    if (!w) return;
    w->setOpaque(false);
    w->setBackgroundColor(appkit::Color::clear());
    // The box is held weakly. If it is already gone, the view stays in contentView and is not
    // shown.
    if (auto box = contentBox.lock()) box->setContentView(contentView);
    w->layoutIfNeeded();
}

void QelNotificationWindowController::presentWindow() {
    auto w = window();
    if (!w) return;
    // Uses the main screen if there is one, else the first listed screen; with no screens at all,
    // the window is neither moved nor shown.
    auto screen = appkit::Screen::mainScreen();
    if (!screen) {
        auto all = appkit::Screen::screens();
        if (all.empty()) return;
        screen = all.front();
    }
    const appkit::Rect screenFrame = screen->frame();
    const appkit::Rect frame = w->frame();
    // Set without animation, so the slide below starts from off screen.
    w->setFrame({screenFrame.maxX(), screenFrame.maxY() - frame.height() - kTopMargin, frame.width(), frame.height()},
                false);
    w->setLevel(appkit::kStatusWindowLevel);
    w->makeKeyAndOrderFront(shared_from_this());
    appkit::AnimationContext::runAnimationGroup([&](appkit::AnimationContext& context) {
        context.allowsImplicitAnimation = true;
        context.duration = kSlideDuration;
        // Only x changes here; y is read back from the frame that was just set.
        w->animator().setFrameOrigin({screenFrame.maxX() - frame.width() - kRightMargin, w->frame().origin.y});
    });
}
