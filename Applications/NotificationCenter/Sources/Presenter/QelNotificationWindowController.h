#pragma once
// The one notification window: loaded from "NotificationWindow", it shows a view in its box and
// slides in from the right edge near the top of the screen.

#include <memory>
#include <string>

#include "AppKit/Box.h"
#include "AppKit/WindowController.h"

class QelNotificationWindowController : public appkit::WindowController {
    QEL_OBJECT_CLASS("QelNotificationWindowController")
public:
    explicit QelNotificationWindowController(appkit::WindowPtr window);
    // The window comes from the layout file of that name when first asked for.
    explicit QelNotificationWindowController(std::string windowNibName);

    // Outlet of the layout file: the box whose content is the notification's view.
    std::weak_ptr<appkit::Box> contentBox;
    // Kept so that a view handed over before the window loads reaches the box when it does.
    appkit::ViewPtr contentView;

    void windowDidLoad() override;
    // Places the window just outside the right edge, 30 points below the top, at the status-bar
    // level, and slides it in to 20 points inside the edge over half a second.
    void presentWindow();
};
