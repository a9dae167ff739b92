#pragma once
// Modal alerts. runModal runs the main run loop in the modal-panel mode until the alert is
// answered and returns the answer: 1000 for the first button, 1001 for the second, and so on.
// Headless, the answer comes from the installed responder, else from QEL_ALERT_RESPONSE (a
// response number, or a button title); without either the alert waits for stopModal().

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Object.h"

namespace appkit {

class Button;

using ModalResponse = long;
inline constexpr ModalResponse kAlertFirstButtonReturn = 1000;
inline constexpr ModalResponse kAlertSecondButtonReturn = 1001;
inline constexpr ModalResponse kAlertThirdButtonReturn = 1002;
inline constexpr ModalResponse kModalResponseStop = -1000;
inline constexpr ModalResponse kModalResponseAbort = -1001;

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

class Alert : public foundation::Object {
    QEL_OBJECT_CLASS("NSAlert")
public:
    Alert() = default;

    AlertStyle alertStyle() const { return style_; }
    void setAlertStyle(AlertStyle s) { style_ = s; }
    const std::string& messageText() const { return messageText_; }
    void setMessageText(std::string t) { messageText_ = std::move(t); }
    const std::string& informativeText() const { return informativeText_; }
    void setInformativeText(std::string t) { informativeText_ = std::move(t); }
    std::shared_ptr<Button> addButtonWithTitle(const std::string& title);
    const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }
    std::vector<std::string> buttonTitles() const;

    ModalResponse runModal();
    // Ends a running runModal with `response` (a click on one of its buttons does this).
    void stopModal(ModalResponse response);
    bool isRunning() const { return running_; }

    // Answers alerts headless; returning none leaves the alert waiting for stopModal().
    using AlertResponder = std::function<std::optional<ModalResponse>(Alert&)>;
    static void setResponder(AlertResponder responder);
    // The alert whose runModal is running (innermost), if any.
    static std::shared_ptr<Alert> currentModalAlert();

    // The action of the alert's buttons.
    void buttonClicked(const foundation::ObjectPtr& sender);

private:
    std::optional<ModalResponse> responseFromEnvironment() const;

    AlertStyle style_ = AlertStyle::Warning;
    std::string messageText_;
    std::string informativeText_;
    std::vector<std::shared_ptr<Button>> buttons_;
    bool running_ = false;
    std::optional<ModalResponse> answer_;
};

}  // namespace appkit
