/*
 * Registers ClickableView with a "delegate" outlet binding. mouseDown pulls events from the window
 * until the left button goes up and calls the delegate only when the release lands inside the
 * bounds.
 */
#include "ClickableView.h"

#include "AppKit/Bindings.h"
#include "AppKit/Event.h"
#include "AppKit/Window.h"

QEL_REGISTER_CLASS(ClickableView, "NSView");

QEL_REGISTER_BINDINGS(ClickableView) {
    b.outlet("delegate", [](ClickableView& view, const foundation::ObjectPtr& value) {
        auto d = std::dynamic_pointer_cast<ClickableViewDelegate>(value);
        // A non-null value that does not adopt ClickableViewDelegate is refused; null clears the
        // delegate.
        if (value && !d) return false;
        view.delegate = d;
        return true;
    });
}

void ClickableView::mouseDown(const appkit::EventPtr&) {
    auto window = this->window();
    if (!window) return;
    auto self = std::static_pointer_cast<ClickableView>(shared_from_this());
    for (;;) {
        auto event = window->nextEvent(appkit::eventMask(appkit::EventType::LeftMouseUp));
        if (!event) return;
        appkit::Point p = convertPointFromView(event->locationInWindow(), nullptr);
        bool inside = mouseInRect(p, bounds());
        if (event->type() != appkit::EventType::LeftMouseUp) continue;
        if (inside)
            if (auto d = delegate.lock()) d->viewDidHandleClickEvent(self);
        return;
    }
}
