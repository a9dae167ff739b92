/*
 * Runs alerts modally. runModal adds an OK button when there are none, then takes an answer from
 * the shared responder, then from QEL_ALERT_RESPONSE, and then, if a display connects, from a
 * window whose button clicks reach stopModal through buttonClicked. It then runs the main run loop
 * in half-second modal-panel slices until answer_ is set. A process-wide ModalState holds the
 * responder and a stack of weak pointers to the running alerts, so currentModalAlert returns the
 * innermost one.
 */
#include "AppKit/Alert.h"
#include "AppKit/AlertWindow.h"
#include "AppKit/EnvironmentSetting.h"
#include "AppKit/Window.h"
#include "AppKit/X11Backend.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "AppKit/Bindings.h"
#include "AppKit/Button.h"
#include "Foundation/RunLoop.h"

namespace appkit {

QEL_REGISTER_CLASS(Alert, "NSObject");

namespace {

// Shared by every Alert. The responder answers alerts headless. running is pushed by runModal and
// popped when it returns; weak pointers do not keep finished alerts alive.
struct ModalState {
    Alert::AlertResponder responder;
    std::vector<std::weak_ptr<Alert>> running;
};

ModalState& state() {
    // Allocated once and never freed, so the state outlives any static destruction order.
    static auto* s = new ModalState();
    return *s;
}

}  // namespace

QEL_REGISTER_BINDINGS(Alert) { b.action("buttonClicked:", &Alert::buttonClicked); }

std::shared_ptr<Button> Alert::addButtonWithTitle(const std::string& title) {
    auto button = std::make_shared<Button>(Rect{0, 0, 80, 24});
    button->setTitle(title);
    // Tags follow insertion order: the first button gets 1000, the second 1001, so a click returns
    // the same code that runModal documents.
    button->setTag(kAlertFirstButtonReturn + static_cast<long>(buttons_.size()));
    button->setTarget(shared_from_this());
    button->setAction("buttonClicked:");
    buttons_.push_back(button);
    return button;
}

std::vector<std::string> Alert::buttonTitles() const {
    std::vector<std::string> titles;
    for (const auto& b : buttons_) titles.push_back(b->title());
    return titles;
}

void Alert::buttonClicked(const foundation::ObjectPtr& sender) {
    // Senders that are not Buttons are ignored.
    if (auto b = std::dynamic_pointer_cast<Button>(sender)) stopModal(b->tag());
}

void Alert::stopModal(ModalResponse response) {
    // A response that arrives while the alert is not running is dropped. The wake-up makes
    // runUntil check its predicate again without waiting out the slice.
    if (running_) answer_ = response;
    foundation::RunLoop::main().wakeUp();
}

std::optional<ModalResponse> Alert::responseFromEnvironment() const {
    const char* value = std::getenv("QEL_ALERT_RESPONSE");
    if (!value || !*value) return std::nullopt;
    std::string text = value;
    // Titles are checked before numbers, so with a button titled "2" the value "2" answers that
    // button's code, not 2.
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i]->title() == text) return kAlertFirstButtonReturn + static_cast<long>(i);
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(value, &end, 10);
    // The whole string must be an in-range integer. For example "1001" gives 1001, while "12abc"
    // or an overflowing number falls through to the report and no answer.
    if (end && *end == '\0' && errno == 0) return n;
    reportUnreadableSetting("QEL_ALERT_RESPONSE", text, "a response number or a button title of this alert",
                            "no answer (the alert waits for one)");
    return std::nullopt;
}

ModalResponse Alert::runModal() {
    // shared_from_this requires that the alert is already owned by a shared_ptr.
    auto self = std::static_pointer_cast<Alert>(shared_from_this());
    if (buttons_.empty()) addButtonWithTitle("OK");
    running_ = true;
    answer_.reset();
    state().running.push_back(self);
    if (state().responder) {
        // Calls a copy, so a responder that replaces the shared one during the call still runs to
        // completion.
        auto responder = state().responder;
        if (auto a = responder(*this)) answer_ = *a;
    }
    if (!answer_) answer_ = responseFromEnvironment();
    // On a display the alert is a window of its own, answered by a click on one of its buttons.
    std::shared_ptr<Window> window;
    if (!answer_ && X11Backend::connectIfDisplayed()) {
        window = AlertWindow::make(*this);
        window->makeKeyAndOrderFront(nullptr);
    }
    // Each slice may end unanswered; the loop asks again.
    while (!answer_)
        (void)foundation::RunLoop::main().runUntil([this] { return answer_.has_value(); }, 0.5,
                                                   foundation::RunLoopMode::ModalPanel);
    if (window) window->close();
    running_ = false;
    auto& list = state().running;
    // Pops the top entry, which matches this alert only when nested runModal calls return in
    // reverse order of starting.
    if (!list.empty()) list.pop_back();
    return *answer_;
}

void Alert::setResponder(AlertResponder responder) { state().responder = std::move(responder); }

std::shared_ptr<Alert> Alert::currentModalAlert() {
    auto& list = state().running;
    return list.empty() ? nullptr : list.back().lock();
}

}  // namespace appkit
