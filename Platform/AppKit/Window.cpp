/*
 * Windows keep their geometry, content view, ordering, child links and an event queue, and report
 * each change to an optional WindowBackend taken from a process-wide factory at construction.
 * Posted events wait in events_ until a main-queue block drains them into the application's
 * sendEvent. While nextEvent runs a tracking loop, trackingDepth_ holds that dispatch back and the
 * loop picks matching events itself. sendEvent routes presses to the hit view, and releases and
 * drags to the view that took the press.
 */
#include "AppKit/Window.h"
#include "AppKit/X11Backend.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "AppKit/Application.h"
#include "AppKit/Button.h"
#include "AppKit/EnvironmentSetting.h"
#include "AppKit/View.h"
#include "AppKit/ViewController.h"
#include "Dispatch/Queue.h"
#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "Foundation/Timer.h"

namespace appkit {

QEL_REGISTER_CLASS(Window, "NSResponder");

namespace {

// Allocated once and never deleted, so the factory stays usable during static destruction; an
// empty function leaves new windows headless.
std::function<std::shared_ptr<WindowBackend>(Window&)>& backendFactory() {
    static auto* factory = new std::function<std::shared_ptr<WindowBackend>(Window&)>();
    return *factory;
}

std::atomic<int> nextWindowNumber{1};

// Depth-first in subview order: a hidden view hides its whole subtree, and the first enabled
// button whose key equivalent equals the typed characters is returned.
std::shared_ptr<Button> buttonWithKeyEquivalent(View& view, const std::string& characters) {
    if (view.isHidden()) return nullptr;
    if (auto* button = dynamic_cast<Button*>(&view);
        button && button->isEnabled() && button->keyEquivalent() == characters)
        return std::static_pointer_cast<Button>(button->shared_from_this());
    for (const auto& child : view.subviews())
        if (auto found = buttonWithKeyEquivalent(*child, characters)) return found;
    return nullptr;
}

}  // namespace

Window::Window() : windowNumber_(nextWindowNumber++) {
    X11Backend::connectIfDisplayed();
    // The backend comes from the factory in effect now; installing a factory later leaves existing
    // windows as they are.
    if (backendFactory()) backend_ = backendFactory()(*this);
}

Window::Window(const Rect& contentRect, unsigned styleMask) : Window() {
    // Frame and style are set after the delegated constructor has already called the factory, so a
    // factory sees the default empty frame and borderless style.
    frame_ = contentRect;
    styleMask_ = styleMask;
}

WindowPtr Window::make(const Rect& contentRect, unsigned styleMask) {
    return std::make_shared<Window>(contentRect, styleMask);
}

Window::~Window() = default;

void Window::setBackendFactory(std::function<std::shared_ptr<WindowBackend>(Window&)> factory) {
    backendFactory() = std::move(factory);
}

void Window::setFrame(const Rect& frame, bool display) {
    if (frame == frame_) return;
    // Offsets are taken before frame_ is replaced: moving from (100,100) to (130,90) shifts every
    // child window by (30,-10).
    double dx = frame.origin.x - frame_.origin.x, dy = frame.origin.y - frame_.origin.y;
    bool resized = frame.size != frame_.size;
    frame_ = frame;
    // The content view fills the window from (0,0) and is resized only when the size changed, not
    // on a pure move.
    if (contentView_ && resized) contentView_->setFrame({0, 0, frame.size.width, frame.size.height});
    for (const auto& child : childWindows())
        child->setFrameOrigin({child->frame().origin.x + dx, child->frame().origin.y + dy});
    if (backend_) backend_->windowDidChangeFrame(*this);
    if (display) displayIfNeeded();
}

void Window::setFrameOrigin(Point origin) { setFrame({origin, frame_.size}, false); }

void Window::setContentSize(Size size) { setFrame({frame_.origin, size}, false); }

void Window::setContentView(const ViewPtr& view) {
    if (view == contentView_) return;
    // The old content view leaves the responder chain and the window tree before the new one joins
    // them.
    if (contentView_) {
        contentView_->setNextResponder(nullptr);
        contentView_->setWindowInTree(nullptr);
    }
    contentView_ = view;
    if (view) {
        view->removeFromSuperview();
        view->setFrame({0, 0, frame_.size.width, frame_.size.height});
        auto self = std::static_pointer_cast<Window>(shared_from_this());
        // With a controller the chain runs view, controller, window, since setView already made
        // the controller the view's next responder.
        if (auto vc = view->viewController()) vc->setNextResponder(self);
        else view->setNextResponder(self);
        view->setWindowInTree(self);
    }
    setViewsNeedDisplay();
}

void Window::setContentViewController(const std::shared_ptr<ViewController>& vc) {
    contentViewController_ = vc;
    setContentView(vc ? vc->view() : nullptr);
}

void Window::setLevel(WindowLevel level) {
    level_ = level;
    if (backend_) backend_->windowDidChangeLevel(*this);
}

std::shared_ptr<Button> Window::standardWindowButton(WindowButton kind) {
    auto index = static_cast<std::size_t>(kind);
    // Grows the table up to the requested index: asking for Zoom (2) first resizes it to three
    // slots, with only that one filled.
    if (standardButtons_.size() <= index) standardButtons_.resize(index + 1);
    if (!standardButtons_[index]) standardButtons_[index] = std::make_shared<Button>(Rect{0, 0, 14, 16});
    return standardButtons_[index];
}

void Window::makeKeyAndOrderFront(const std::shared_ptr<foundation::Object>& sender) {
    // Registered as key with the application even when canBecomeKeyWindow is false; only the
    // backend call depends on it.
    orderFront(sender);
    Application::shared()->windowDidBecomeKey(std::static_pointer_cast<Window>(shared_from_this()));
    key_ = true;
    if (backend_ && canBecomeKeyWindow()) backend_->windowDidBecomeKey(*this);
}

void Window::orderFront(const std::shared_ptr<foundation::Object>&) {
    Application::shared()->addWindow(std::static_pointer_cast<Window>(shared_from_this()));
    if (visible_) return;
    setVisible(true);
    // The simulated click is scheduled only for windows without a backend, and only when the
    // window was hidden.
    if (backend_) backend_->windowDidOrderFront(*this);
    else scheduleHeadlessClick();
}

void Window::scheduleHeadlessClick() {
    const char* target = std::getenv("QEL_HEADLESS_CLICK");
    if (!target || !*target) return;
    double delay = 1.0;
    if (const char* text = std::getenv("QEL_HEADLESS_CLICK_DELAY"); text && *text) {
        char* end = nullptr;
        double parsed = std::strtod(text, &end);
        // The whole text must parse: "2.5" gives 2.5 seconds, while "2s", "-1" or "inf" are
        // reported and the delay stays 1.
        if (end && *end == '\0' && parsed >= 0 && std::isfinite(parsed)) delay = parsed;
        else reportUnreadableSetting("QEL_HEADLESS_CLICK_DELAY", text, "a number of seconds of at least 0", "1");
    }
    // The timer holds only a weak reference, and at fire time rechecks that the window still
    // exists, is visible and has a content view.
    std::weak_ptr<Window> weak = std::static_pointer_cast<Window>(shared_from_this());
    std::string identifier = target;
    foundation::Timer::scheduled(delay, false, [weak, identifier](foundation::Timer&) {
        auto w = weak.lock();
        if (!w || !w->isVisible() || !w->contentView()) return;
        // A comma-separated list: the first identifier with a visible view in this window wins.
        ViewPtr view;
        // For "ok,cancel": start 0 finds the comma at 2 and tries "ok"; if nothing visible
        // matches, start 3 runs to the end and tries "cancel"; start 10 ends the loop.
        for (std::size_t start = 0; !view && start <= identifier.size();) {
            std::size_t comma = identifier.find(',', start);
            if (comma == std::string::npos) comma = identifier.size();
            auto candidate = w->contentView()->viewWithIdentifier(identifier.substr(start, comma - start));
            if (candidate && !candidate->isHidden()) view = candidate;
            start = comma + 1;
        }
        if (!view) return;
        auto b = view->bounds();
        Point at = view->convertPointToView({b.midX(), b.midY()}, nullptr);
        w->postEvent(Event::mouseEvent(EventType::LeftMouseDown, at, w));
        w->postEvent(Event::mouseEvent(EventType::LeftMouseUp, at, w));
    });
}

void Window::orderOut(const std::shared_ptr<foundation::Object>&) {
    if (!visible_) return;
    setVisible(false);
    if (backend_) backend_->windowDidOrderOut(*this);
}

void Window::close() {
    // The strong reference keeps the window alive while its delegate and parent drop theirs.
    auto keep = std::static_pointer_cast<Window>(shared_from_this());
    if (auto d = delegate()) d->windowWillClose(*this);
    // Child windows are hidden but stay attached to this window.
    for (const auto& child : childWindows()) child->orderOut(nullptr);
    orderOut(nullptr);
    if (auto parent = parentWindow()) parent->removeChildWindow(keep);
    if (backend_) backend_->windowDidClose(*this);
}

void Window::setVisible(bool visible) {
    visible_ = visible;
    // Hiding also drops key status and tells the application the window resigned key.
    if (!visible) {
        key_ = false;
        Application::shared()->windowDidResignKey(*this);
    }
    if (contentView_) appearanceChanged(contentView_, visible);
}

void Window::appearanceChanged(const ViewPtr& root, bool visible) {
    if (auto vc = root->viewController()) vc->setAppeared(visible);
    // Iterates over a copy, so callbacks that change subviews do not disturb the loop.
    for (const auto& s : std::vector<ViewPtr>(root->subviews())) appearanceChanged(s, visible);
}

void Window::addChildWindow(const WindowPtr& child, WindowOrderingMode place) {
    if (!child || child.get() == this) return;
    if (auto old = child->parentWindow()) old->removeChildWindow(child);
    child->parent_ = std::static_pointer_cast<Window>(shared_from_this());
    // Out is stored as Above; it only keeps the child from being ordered front below.
    child->placeInParent_ = place == WindowOrderingMode::Below ? WindowOrderingMode::Below : WindowOrderingMode::Above;
    children_.push_back(child);
    if (visible_ && place != WindowOrderingMode::Out) child->orderFront(nullptr);
    if (child->backend_) child->backend_->windowDidChangeParent(*child);
}

void Window::removeChildWindow(const WindowPtr& child) {
    if (!child) return;
    children_.erase(std::remove_if(children_.begin(), children_.end(),
                                   [&](const std::weak_ptr<Window>& w) { return w.expired() || w.lock() == child; }),
                    children_.end());
    // The link is cleared only if it points here, so removing another window's child leaves that
    // child's parent alone.
    if (child->parent_.lock().get() == this) {
        child->parent_.reset();
        if (child->backend_) child->backend_->windowDidChangeParent(*child);
    }
}

std::vector<WindowPtr> Window::childWindows() const {
    std::vector<WindowPtr> result;
    for (const auto& w : children_)
        if (auto c = w.lock()) result.push_back(c);
    return result;
}

void Window::layoutIfNeeded() {
    if (contentView_) contentView_->layoutSubtreeIfNeeded();
}

void Window::setViewsNeedDisplay(bool flag) {
    // The backend is told only on a change from clean to dirty: two views changing in a row give
    // one call.
    bool changed = flag && !viewsNeedDisplay_;
    viewsNeedDisplay_ = flag;
    if (changed && backend_) backend_->windowNeedsDisplay(*this);
}

void Window::viewNeedsDisplay(View&) { setViewsNeedDisplay(true); }

void Window::displayIfNeeded() {
    if (!viewsNeedDisplay_) return;
    if (backend_) backend_->windowNeedsDisplay(*this);
}

void Window::postEvent(const EventPtr& event, bool atStart) {
    if (!event) return;
    if (atStart) events_.push_front(event);
    else events_.push_back(event);
    // Inside a tracking loop nothing is scheduled, since nextEvent schedules leftovers when it
    // ends; waking the run loop lets a waiting runUntil test its condition again.
    if (trackingDepth_ == 0) scheduleEventDispatch();
    foundation::RunLoop::main().wakeUp();
}

void Window::scheduleEventDispatch() {
    // One main-queue block serves any number of posts until it runs.
    if (dispatchScheduled_) return;
    dispatchScheduled_ = true;
    std::weak_ptr<Window> weak = std::static_pointer_cast<Window>(shared_from_this());
    dispatch::Queue::main()->async([weak] {
        if (auto w = weak.lock()) {
            // The flag is cleared before draining, so events posted by handlers schedule a new
            // block.
            w->dispatchScheduled_ = false;
            w->dispatchQueuedEvents();
        }
    });
}

void Window::dispatchQueuedEvents() {
    auto keep = std::static_pointer_cast<Window>(shared_from_this());
    // The depth is tested on every turn because a handler may start a tracking loop that takes the
    // remaining events itself.
    while (trackingDepth_ == 0 && !events_.empty()) {
        auto event = events_.front();
        events_.pop_front();
        Application::shared()->sendEvent(event);
    }
}

EventPtr Window::nextEvent(EventMask mask, std::optional<double> untilTime, foundation::RunLoopMode mode,
                           bool dequeue) {
    auto keep = std::static_pointer_cast<Window>(shared_from_this());
    auto take = [&]() -> EventPtr {
        // Takes the first matching event, leaving the others in order; with dequeue false the
        // event is only looked at.
        auto it = std::find_if(events_.begin(), events_.end(), [&](const EventPtr& e) { return e->matches(mask); });
        if (it == events_.end()) return nullptr;
        EventPtr e = *it;
        if (dequeue) events_.erase(it);
        return e;
    };
    auto expired = [&] { return untilTime && foundation::Clock::current().now() >= *untilTime; };
    // A nonzero depth stops postEvent from scheduling dispatch and stops dispatchQueuedEvents from
    // draining.
    ++trackingDepth_;
    EventPtr found = take();
    while (!found && !expired()) {
        // Real-time slices keep the wait interruptible; the wait itself lasts until an event comes
        // (the loop asks again after a slice that ends without one).
        (void)foundation::RunLoop::main().runUntil(
            [&] {
                return expired() ||
                       std::any_of(events_.begin(), events_.end(), [&](const EventPtr& e) { return e->matches(mask); });
            },
            0.5, mode);
        found = take();
    }
    --trackingDepth_;
    // Leaving the outermost tracking loop hands any unmatched events back to normal dispatch.
    if (trackingDepth_ == 0 && !events_.empty()) scheduleEventDispatch();
    return found;
}

void Window::sendEvent(const EventPtr& event) {
    auto keep = std::static_pointer_cast<Window>(shared_from_this());
    switch (event->type()) {
        case EventType::LeftMouseDown:
        case EventType::RightMouseDown: {
            if (!contentView_) return;
            auto hit = contentView_->hitTest(event->locationInWindow());
            if (!hit) return;
            // The pressed view is kept weakly, so the release goes to it even if the pointer moved
            // away.
            mouseDownView_ = hit;
            if (event->type() == EventType::LeftMouseDown) hit->mouseDown(event);
            else hit->rightMouseDown(event);
            break;
        }
        case EventType::LeftMouseUp:
        case EventType::RightMouseUp: {
            auto v = mouseDownView_.lock();
            // Cleared before delivery; a release with no recorded press, or whose view is gone, is
            // dropped.
            mouseDownView_.reset();
            if (!v) return;
            if (event->type() == EventType::LeftMouseUp) v->mouseUp(event);
            else v->rightMouseUp(event);
            break;
        }
        case EventType::LeftMouseDragged:
            if (auto v = mouseDownView_.lock()) v->mouseDragged(event);
            break;
        case EventType::KeyDown:
            // Key presses are used only to find a key-equivalent button; empty characters are
            // skipped.
            if (contentView_ && !event->characters().empty())
                if (auto button = buttonWithKeyEquivalent(*contentView_, event->characters()))
                    button->performClick(nullptr);
            break;
        default: break;
    }
}

}  // namespace appkit

#include "AppKit/LayoutLoader.h"

namespace appkit {

void Window::configureFromLayout(const nlohmann::json& node, LayoutContext& context) {
    // An absent key leaves the current value; fields are set directly, so the backend is not
    // notified.
    Responder::configureFromLayout(node, context);
    if (auto r = context.rect(node, "frame")) frame_ = *r;
    if (auto v = context.number(node, "level")) level_ = static_cast<WindowLevel>(*v);
    if (auto v = context.boolean(node, "opaque")) opaque_ = *v;
    if (auto c = context.color(node, "backgroundColor")) backgroundColor_ = c;
    if (auto v = context.boolean(node, "hasShadow")) hasShadow_ = *v;
    if (auto v = context.boolean(node, "movable")) movable_ = *v;
    if (auto v = context.string(node, "title")) title_ = *v;
    if (auto v = context.boolean(node, "titleHidden"))
        titleVisibility_ = *v ? WindowTitleVisibility::Hidden : WindowTitleVisibility::Visible;
    if (auto v = context.boolean(node, "titlebarAppearsTransparent")) titlebarTransparent_ = *v;
    if (auto v = context.number(node, "styleMask")) styleMask_ = static_cast<unsigned>(*v);
    if (const auto* content = context.child(node, "contentView")) {
        // A content object that is not a view fails the load, unless the context has already
        // failed, which keeps the earlier error.
        auto view = std::dynamic_pointer_cast<View>(context.makeObject(*content));
        if (view) setContentView(view);
        else if (!context.failed()) context.fail("a window's \"contentView\" is not a view");
    }
}

}  // namespace appkit
