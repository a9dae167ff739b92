/*
 * Declares the reminder record, a default notification whose extra fields are the pop-up button's
 * title and the actions it lists. Its initializer checks the identifier, title and text as the
 * banner does and leaves both extra fields empty, so callers set them afterwards.
 */
#pragma once
// A reminder: its second button opens a pop-up menu of choices.

#include "QelDefaultNotification.h"
#include "QelNotificationAction.h"

class QelRemindNotification : public QelDefaultNotification {
    QEL_OBJECT_CLASS("QelRemindNotification")
public:
    static std::shared_ptr<QelRemindNotification> initWithIdentifier(std::optional<std::string> identifier,
                                                                     std::optional<std::string> title,
                                                                     std::optional<std::string> inforamtiveText,
                                                                     QelNotificationType type) {
        return initAs<QelRemindNotification>(std::move(identifier), std::move(title), std::move(inforamtiveText), type);
    }

    const std::optional<std::string>& popUpButtonTitle() const { return popUpButtonTitle_; }
    void setPopUpButtonTitle(std::optional<std::string> title) { popUpButtonTitle_ = std::move(title); }
    // None and an empty list stay distinct through archiving: none is stored as null, an empty
    // list as an empty array.
    const std::optional<QelNotificationActions>& popUpActions() const { return popUpActions_; }
    void setPopUpActions(std::optional<QelNotificationActions> actions) { popUpActions_ = std::move(actions); }

    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

    QelRemindNotification() = default;

protected:
    // Reads the default notification's keys first, then this class's two.
    [[nodiscard]] bool decodeMembers(foundation::Coder& coder);

private:
    std::optional<std::string> popUpButtonTitle_;
    std::optional<QelNotificationActions> popUpActions_;
};
