#pragma once
// The root of the notification records that the peer sends over the notification link.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Coder.h"
#include "Foundation/Values.h"
#include "QelNotificationPriority.h"
#include "QelNotificationType.h"

inline constexpr std::string_view kDiscountUserInfoKey = "discount";

class QelNotification : public foundation::Object {
    QEL_OBJECT_CLASS("QelNotification")
public:
    // None when the identifier is missing.
    static std::shared_ptr<QelNotification> initWithIdentifier(std::optional<std::string> identifier,
                                                               QelNotificationType type);

    const std::string& identifier() const { return identifier_; }
    QelNotificationType type() const { return type_; }
    void setType(QelNotificationType type) { type_ = type; }
    const std::shared_ptr<foundation::Dictionary>& userInfo() const { return userInfo_; }
    void setUserInfo(const std::shared_ptr<foundation::Dictionary>& userInfo);
    QelNotificationPriority priority() const { return priority_; }
    void setPriority(QelNotificationPriority priority) { priority_ = priority; }

    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;
    std::string description() const override;

    QelNotification() = default;

protected:
    // Sets up an object made by a subclass; false when it yields no object.
    [[nodiscard]] bool initWithIdentifierInPlace(std::optional<std::string> identifier, QelNotificationType type);
    // Reads this class's keys into the object being decoded; false when decoding yields no object.
    [[nodiscard]] bool decodeMembers(foundation::Coder& coder);

private:
    std::string identifier_;
    QelNotificationType type_ = QelNotificationType{0};
    std::shared_ptr<foundation::Dictionary> userInfo_;
    QelNotificationPriority priority_ = QelNotificationPriority::normal;
};
