#pragma once
// A modal alert with extra buttons (type 8: the discount banner). Its two members are read and
// written under a lock each, so a reader on another thread always gets a whole value.

#include <mutex>

#include "QelDefaultNotification.h"
#include "QelNotificationAction.h"

class QelAlertNotification : public QelDefaultNotification {
    QEL_OBJECT_CLASS("QelAlertNotification")
public:
    static std::shared_ptr<QelAlertNotification> initWithIdentifier(std::optional<std::string> identifier,
                                                                    std::optional<std::string> title,
                                                                    std::optional<std::string> inforamtiveText,
                                                                    QelNotificationType type) {
        return initAs<QelAlertNotification>(std::move(identifier), std::move(title), std::move(inforamtiveText), type);
    }

    std::optional<std::string> closeButtonTitle() const;
    void setCloseButtonTitle(std::optional<std::string> title);
    std::optional<QelNotificationActions> additionalActions() const;
    void setAdditionalActions(std::optional<QelNotificationActions> actions);

    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

    QelAlertNotification() = default;

protected:
    [[nodiscard]] bool decodeMembers(foundation::Coder& coder);

private:
    mutable std::mutex closeButtonTitleLock_;
    std::optional<std::string> closeButtonTitle_;
    mutable std::mutex additionalActionsLock_;
    std::optional<QelNotificationActions> additionalActions_;
};
