/*
 * Declares the banner subtype that also carries an action-button title; the reminder and alert
 * records derive from it. Its initializer reuses the banner's initAs, so the same identifier,
 * title and text checks apply, and the button title starts empty until set.
 */
#pragma once
// A banner with an action button.

#include "QelBannerNotification.h"

class QelDefaultNotification : public QelBannerNotification {
    QEL_OBJECT_CLASS("QelDefaultNotification")
public:
    static std::shared_ptr<QelDefaultNotification> initWithIdentifier(std::optional<std::string> identifier,
                                                                      std::optional<std::string> title,
                                                                      std::optional<std::string> inforamtiveText,
                                                                      QelNotificationType type) {
        return initAs<QelDefaultNotification>(std::move(identifier), std::move(title), std::move(inforamtiveText),
                                              type);
    }

    const std::optional<std::string>& actionButtonTitle() const { return actionButtonTitle_; }
    void setActionButtonTitle(std::optional<std::string> title) { actionButtonTitle_ = std::move(title); }

    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

    QelDefaultNotification() = default;

protected:
    // Hides the banner's version; each level calls the one above before reading its own key.
    [[nodiscard]] bool decodeMembers(foundation::Coder& coder);

private:
    std::optional<std::string> actionButtonTitle_;
};
