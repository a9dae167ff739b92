#pragma once
// The shared application: its windows, the key window, event delivery and the event loop on the
// main run loop.

#include <memory>
#include <vector>

#include "AppKit/Event.h"
#include "AppKit/Responder.h"
#include "AppKit/View.h"

namespace appkit {

class Window;

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
};

class Application : public Responder {
    QEL_OBJECT_CLASS("NSApplication")
public:
    static std::shared_ptr<Application> shared();

    // Finishes launching (once) and runs the main run loop until stop().
    void run();
    void stop();
    bool isRunning() const { return running_; }
    void finishLaunching();

    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<ApplicationDelegate>& d) { delegate_ = d; }

    // From QEL_LAYOUT_DIRECTION ("rtl") unless set.
    UserInterfaceLayoutDirection userInterfaceLayoutDirection() const { return layoutDirection_; }
    void setUserInterfaceLayoutDirection(UserInterfaceLayoutDirection d) { layoutDirection_ = d; }

    std::vector<std::shared_ptr<Window>> windows() const;
    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }

    // Runs the local monitors, then hands what they pass on to its window.
    void sendEvent(const EventPtr& event);
    // An event meant for another application: only the global monitors see it.
    void postGlobalEvent(const EventPtr& event);

    // Window bookkeeping, called by windows.
    void addWindow(const std::shared_ptr<Window>& window);
    void windowDidBecomeKey(const std::shared_ptr<Window>& window);
    void windowDidResignKey(const Window& window);

private:
    std::vector<std::weak_ptr<Window>> windows_;
    std::weak_ptr<Window> keyWindow_;
    std::weak_ptr<ApplicationDelegate> delegate_;
    UserInterfaceLayoutDirection layoutDirection_ = UserInterfaceLayoutDirection::LeftToRight;
    bool launched_ = false;
    bool running_ = false;
    bool stopRequested_ = false;
};

}  // namespace appkit
