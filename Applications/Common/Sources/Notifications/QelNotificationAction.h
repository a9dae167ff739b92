#pragma once
// One choice of a reminder's pop-up menu or an alert's extra button.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Coder.h"
#include "Foundation/Values.h"

class QelNotificationAction;
using QelNotificationActions = std::vector<std::shared_ptr<QelNotificationAction>>;

class QelNotificationAction : public foundation::Object {
    QEL_OBJECT_CLASS("QelNotificationAction")
public:
    // Always yields an action, also when either text is missing.
    static std::shared_ptr<QelNotificationAction> initWithIdentifier(std::optional<std::string> identifier,
                                                                     std::optional<std::string> title);

    const std::optional<std::string>& identifier() const { return identifier_; }
    const std::optional<std::string>& title() const { return title_; }

    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;
    std::string description() const override;

    // A list of actions under a key: written as an array, read back refusing anything but an
    // array of actions.
    static void encodeActions(foundation::Coder& coder, const std::optional<QelNotificationActions>& actions,
                              std::string_view key);
    static std::optional<QelNotificationActions> decodeActions(foundation::Coder& coder, std::string_view key);

    QelNotificationAction() = default;

private:
    std::optional<std::string> identifier_;
    std::optional<std::string> title_;
};
