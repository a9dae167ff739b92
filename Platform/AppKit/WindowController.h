#pragma once
// Window controllers: a window given at creation, or loaded on first use from a layout file
// (then windowDidLoad runs).

#include <memory>
#include <optional>
#include <string>

#include "AppKit/Responder.h"
#include "AppKit/Window.h"

namespace appkit {

class WindowController : public Responder {
    QEL_OBJECT_CLASS("NSWindowController")
public:
    WindowController() = default;
    explicit WindowController(WindowPtr window) : window_(std::move(window)) {}
    // The window comes from the layout file `windowNibName`, with this controller as owner.
    explicit WindowController(std::string windowNibName) : windowNibName_(std::move(windowNibName)) {}

    // Loads the window on first use; none when there is neither a window nor a loadable file.
    WindowPtr window();
    void setWindow(const WindowPtr& window);
    bool isWindowLoaded() const { return window_ != nullptr; }
    const std::optional<std::string>& windowNibName() const { return windowNibName_; }

    virtual void loadWindow();
    virtual void windowWillLoad() {}
    virtual void windowDidLoad() {}

    virtual void showWindow(const std::shared_ptr<foundation::Object>& sender);
    virtual void close();

private:
    WindowPtr window_;
    std::optional<std::string> windowNibName_;
    bool loadAttempted_ = false;
};

}  // namespace appkit
