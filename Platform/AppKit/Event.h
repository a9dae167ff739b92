#pragma once
// Events: mouse presses and releases with their place in a window, and the event monitors.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AppKit/Geometry.h"
#include "Foundation/Object.h"

namespace appkit {

class Window;
class Event;
using EventPtr = std::shared_ptr<Event>;

// The platform's event type numbers (event masks are 1 << type).
enum class EventType : int {
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    LeftMouseDragged = 6,
    RightMouseDragged = 7,
    MouseEntered = 8,
    MouseExited = 9,
    KeyDown = 10,
    KeyUp = 11,
    ApplicationDefined = 15,
};

using EventMask = std::uint64_t;
constexpr EventMask eventMask(EventType type) { return EventMask{1} << static_cast<int>(type); }
inline constexpr EventMask kEventMaskAny = ~EventMask{0};

class Event : public foundation::Object {
    QEL_OBJECT_CLASS("NSEvent")
public:
    Event() = default;
    // A mouse event at `location` in the window's coordinates; the time stamp is the run loop's clock.
    static EventPtr mouseEvent(EventType type, Point locationInWindow, const std::shared_ptr<Window>& window,
                               int clickCount = 1);
    static EventPtr otherEvent(EventType type, const std::shared_ptr<Window>& window);
    // A key press or release; `characters` is what the key types ("\r" for Return, "\x1b" for Escape).
    static EventPtr keyEvent(EventType type, std::string characters, const std::shared_ptr<Window>& window);

    EventType type() const { return type_; }
    Point locationInWindow() const { return location_; }
    std::shared_ptr<Window> window() const { return window_.lock(); }
    int clickCount() const { return clickCount_; }
    const std::string& characters() const { return characters_; }
    double timestamp() const { return timestamp_; }
    bool matches(EventMask mask) const { return (mask & eventMask(type_)) != 0; }
    bool isMouseDown() const { return type_ == EventType::LeftMouseDown || type_ == EventType::RightMouseDown; }

    // The pointer's place on the screen. Headless it is where the last posted mouse event was, or
    // what a test or display backend set.
    static Point mouseLocation();
    static void setMouseLocation(Point screenPoint);

    // Local monitors see this application's events before their windows do; a handler passes the
    // event on by returning it, or swallows it by returning none.
    using LocalHandler = std::function<EventPtr(const EventPtr&)>;
    using GlobalHandler = std::function<void(const EventPtr&)>;
    static foundation::ObjectPtr addLocalMonitorForEventsMatchingMask(EventMask mask, LocalHandler handler);
    // Global monitors see events sent to other applications (Application::postGlobalEvent; on
    // X11, presses outside the program's windows while a monitor of mouse buttons is installed).
    static foundation::ObjectPtr addGlobalMonitorForEventsMatchingMask(EventMask mask, GlobalHandler handler);
    static void removeMonitor(const foundation::ObjectPtr& monitor);
    // The mask of every global monitor installed; a display layer watches it to see other
    // programs' events only while someone wants them.
    static EventMask globalMonitorMask();
    // Called on the thread that changed the monitors, after each change of globalMonitorMask().
    static void setGlobalMonitorObserver(std::function<void(EventMask)> observer);

    std::string description() const override;

private:
    EventType type_ = EventType::ApplicationDefined;
    Point location_;
    std::weak_ptr<Window> window_;
    int clickCount_ = 0;
    double timestamp_ = 0;
    std::string characters_;
};

namespace detail {
// The application's side of the monitors.
EventPtr runLocalMonitors(const EventPtr& event);
void runGlobalMonitors(const EventPtr& event);
}  // namespace detail

}  // namespace appkit
