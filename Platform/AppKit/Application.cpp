/*
 * The shared application object, created on first use with its layout direction read from the
 * environment. It holds its windows and key window weakly, so closing a window's last owner drops
 * it. run calls finishLaunching, which tells the delegate once, then runs the main run loop until
 * stop sets the flag. Events pass through the local monitors before reaching their window.
 */
#include "AppKit/Application.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "AppKit/EnvironmentSetting.h"
#include "AppKit/Window.h"
#include "Foundation/RunLoop.h"

namespace appkit {

QEL_REGISTER_CLASS(Application, "NSResponder");

std::shared_ptr<Application> Application::shared() {
    // The environment is read only on the first call. An unset or empty value keeps left-to-right
    // silently, "rtl" switches direction, and any other value except "ltr" is reported and
    // left-to-right is kept.
    static auto* app = new std::shared_ptr<Application>([] {
        auto a = std::make_shared<Application>();
        const char* dir = std::getenv("QEL_LAYOUT_DIRECTION");
        if (dir && std::strcmp(dir, "rtl") == 0) a->layoutDirection_ = UserInterfaceLayoutDirection::RightToLeft;
        else if (dir && *dir && std::strcmp(dir, "ltr") != 0)
            reportUnreadableSetting("QEL_LAYOUT_DIRECTION", dir, "rtl or ltr", "ltr");
        return a;
    }());
    return *app;
}

void Application::finishLaunching() {
    if (launched_) return;
    launched_ = true;
    if (auto d = delegate()) d->applicationDidFinishLaunching();
}

void Application::run() {
    finishLaunching();
    running_ = true;
    stopRequested_ = false;
    while (!stopRequested_) foundation::RunLoop::main().run();
    running_ = false;
}

void Application::stop() {
    // The flag is set before the run loop is stopped, so the loop in run() sees it when the main
    // run loop returns.
    stopRequested_ = true;
    foundation::RunLoop::main().stop();
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
    std::vector<std::shared_ptr<Window>> result;
    for (const auto& w : windows_)
        if (auto s = w.lock()) result.push_back(s);
    return result;
}

void Application::addWindow(const std::shared_ptr<Window>& window) {
    // Expired entries are dropped first and a window already listed is not added again.
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [](const auto& w) { return w.expired(); }),
                   windows_.end());
    for (const auto& w : windows_)
        if (w.lock() == window) return;
    windows_.push_back(window);
}

void Application::windowDidBecomeKey(const std::shared_ptr<Window>& window) {
    auto old = keyWindow_.lock();
    // The new key window is recorded before the old one resigns. If resignKey calls
    // windowDidResignKey with the old window, the check there no longer matches and the new key
    // window stays.
    keyWindow_ = window;
    if (old && old != window) old->resignKey();
}

void Application::windowDidResignKey(const Window& window) {
    // Clears the key window only if the resigning window is still it.
    if (keyWindow_.lock().get() == &window) keyWindow_.reset();
}

void Application::sendEvent(const EventPtr& event) {
    auto passed = detail::runLocalMonitors(event);
    // A local monitor can swallow the event (null) or pass on another one; the window is taken
    // from what it returns, and events with no window are dropped.
    if (!passed) return;
    if (auto w = passed->window()) w->sendEvent(passed);
}

void Application::postGlobalEvent(const EventPtr& event) {
    if (event) detail::runGlobalMonitors(event);
}

}  // namespace appkit
