#pragma once

#include <string>

class PopUpButtonWindowController;

// What the pop-up menu reports to its owner.
class PopUpButtonWindowControllerDelegate {
public:
    virtual ~PopUpButtonWindowControllerDelegate() = default;
    // The window is still open after these two; closing it is the delegate's business.
    virtual void didClickHideButton(PopUpButtonWindowController& controller) = 0;
    virtual void didClickMenuItem(PopUpButtonWindowController& controller, const std::string& identifier) = 0;
    // The window has just closed, whatever closed it.
    virtual void didClosePopUpButtonWindowController(PopUpButtonWindowController& controller) = 0;
};
