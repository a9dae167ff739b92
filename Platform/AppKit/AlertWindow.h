#pragma once
// The window that shows a modal alert on a display: its message, its informative text and one
// button per title, the first on the right. A click on a button answers the alert.

#include <memory>

namespace appkit {

class Alert;
class Window;

class AlertWindow {
public:
    // Centred on the main screen, above the status level; not yet ordered front.
    static std::shared_ptr<Window> make(Alert& alert);
};

}  // namespace appkit
