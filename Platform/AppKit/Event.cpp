/*
 * Creates events stamped with the clock's time and keeps, in one process-wide table behind a
 * mutex, the event monitors, the last known pointer location and the observer of the global
 * monitor mask. Adding or removing a global monitor takes the mask before and after the change and
 * calls the observer only when it differs, outside the lock. The detail functions copy the
 * matching monitors under the lock and call their handlers without it, so a handler may add or
 * remove monitors.
 */
#include "AppKit/Event.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "AppKit/Window.h"
#include "Foundation/Clock.h"

namespace appkit {

QEL_REGISTER_CLASS(Event, "NSObject");

namespace {

class EventMonitor : public foundation::Object {
    QEL_OBJECT_CLASS("_NSEventMonitor")
public:
    // Events whose type bit is in this mask reach the monitor.
    EventMask mask = 0;
    // Chooses which handler applies: local when false, globalHandler when true.
    bool global = false;
    Event::LocalHandler local;
    Event::GlobalHandler globalHandler;
};

struct MonitorTable {
    std::mutex mutex;
    std::vector<std::shared_ptr<EventMonitor>> monitors;
    Point mouseLocation;
    std::function<void(EventMask)> globalObserver;
};

MonitorTable& table() {
    // Allocated once and never destroyed, so the table stays usable while other statics are torn
    // down.
    static MonitorTable* t = new MonitorTable();
    return *t;
}

std::vector<std::shared_ptr<EventMonitor>> monitorsFor(const EventPtr& event, bool global) {
    std::lock_guard lock(table().mutex);
    std::vector<std::shared_ptr<EventMonitor>> found;
    for (const auto& m : table().monitors)
        if (m->global == global && event->matches(m->mask)) found.push_back(m);
    return found;
}

// Must be called with the mutex held; ORs the masks of the global monitors only, ignoring local
// ones.
EventMask globalMaskLocked() {
    EventMask mask = 0;
    for (const auto& m : table().monitors)
        if (m->global) mask |= m->mask;
    return mask;
}

// Tells the observer, outside the lock, when the global mask changed.
void notifyGlobalChange(EventMask before) {
    std::function<void(EventMask)> observer;
    EventMask after = 0;
    {
        std::lock_guard lock(table().mutex);
        after = globalMaskLocked();
        observer = table().globalObserver;
    }
    // Copying the observer under the lock and calling it after release lets it call
    // globalMonitorMask() without deadlocking.
    if (observer && after != before) observer(after);
}

}  // namespace

EventPtr Event::mouseEvent(EventType type, Point location, const std::shared_ptr<Window>& window, int clickCount) {
    auto e = std::make_shared<Event>();
    e->type_ = type;
    e->location_ = location;
    e->window_ = window;
    e->clickCount_ = clickCount;
    e->timestamp_ = foundation::Clock::current().now();
    // Only events with a window move the recorded pointer location, converted to screen
    // coordinates.
    if (window) setMouseLocation(window->convertPointToScreen(location));
    return e;
}

EventPtr Event::keyEvent(EventType type, std::string characters, const std::shared_ptr<Window>& window) {
    auto e = std::make_shared<Event>();
    e->type_ = type;
    e->characters_ = std::move(characters);
    e->window_ = window;
    e->timestamp_ = foundation::Clock::current().now();
    return e;
}

EventPtr Event::otherEvent(EventType type, const std::shared_ptr<Window>& window) {
    auto e = std::make_shared<Event>();
    e->type_ = type;
    e->window_ = window;
    e->timestamp_ = foundation::Clock::current().now();
    return e;
}

Point Event::mouseLocation() {
    std::lock_guard lock(table().mutex);
    return table().mouseLocation;
}

void Event::setMouseLocation(Point p) {
    std::lock_guard lock(table().mutex);
    table().mouseLocation = p;
}

foundation::ObjectPtr Event::addLocalMonitorForEventsMatchingMask(EventMask mask, LocalHandler handler) {
    auto m = std::make_shared<EventMonitor>();
    m->mask = mask;
    m->local = std::move(handler);
    std::lock_guard lock(table().mutex);
    // Local monitors don't change the global mask, so no observer call is needed.
    table().monitors.push_back(m);
    return m;
}

foundation::ObjectPtr Event::addGlobalMonitorForEventsMatchingMask(EventMask mask, GlobalHandler handler) {
    auto m = std::make_shared<EventMonitor>();
    m->mask = mask;
    m->global = true;
    m->globalHandler = std::move(handler);
    EventMask before = 0;
    {
        std::lock_guard lock(table().mutex);
        // For example, a LeftMouseDown monitor (mask 1 << 1) added when no global monitor exists
        // moves the mask from 0 to 2, and the observer is called with 2.
        before = globalMaskLocked();
        table().monitors.push_back(m);
    }
    notifyGlobalChange(before);
    return m;
}

void Event::removeMonitor(const foundation::ObjectPtr& monitor) {
    if (!monitor) return;
    EventMask before = 0;
    {
        std::lock_guard lock(table().mutex);
        before = globalMaskLocked();
        auto& v = table().monitors;
        // Matches by pointer identity; an unknown monitor removes nothing, the mask stays the same
        // and the observer is not called.
        v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& m) { return m == monitor; }), v.end());
    }
    notifyGlobalChange(before);
}

EventMask Event::globalMonitorMask() {
    std::lock_guard lock(table().mutex);
    return globalMaskLocked();
}

void Event::setGlobalMonitorObserver(std::function<void(EventMask)> observer) {
    std::lock_guard lock(table().mutex);
    table().globalObserver = std::move(observer);
}

std::string Event::description() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "NSEvent: type=%d loc=(%g,%g) clickCount=%d", static_cast<int>(type_), location_.x,
                  location_.y, clickCount_);
    return buf;
}

namespace detail {

EventPtr runLocalMonitors(const EventPtr& event) {
    // Monitors run in the order they were added, each given what the previous one returned; once
    // one returns null, the rest are skipped and null is returned.
    EventPtr current = event;
    for (const auto& m : monitorsFor(event, false)) {
        if (!current) break;
        // A local monitor without a handler passes the event on unchanged.
        current = m->local ? m->local(current) : current;
    }
    return current;
}

void runGlobalMonitors(const EventPtr& event) {
    for (const auto& m : monitorsFor(event, true))
        if (m->globalHandler) m->globalHandler(event);
}

}  // namespace detail

}  // namespace appkit
