#pragma once
// A notification whose content is an HTML document, carried as text.

#include "QelNotification.h"

class QelCustomNotification : public QelNotification {
    QEL_OBJECT_CLASS("QelCustomNotification")
public:
    // None when the identifier or the content is missing.
    static std::shared_ptr<QelCustomNotification> initWithIdentifier(std::optional<std::string> identifier,
                                                                     std::optional<std::string> htmlStringContent,
                                                                     QelNotificationType type);

    const std::optional<std::string>& htmlStringContent() const { return htmlStringContent_; }
    void setHtmlStringContent(std::optional<std::string> content) { htmlStringContent_ = std::move(content); }

    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

    QelCustomNotification() = default;

protected:
    [[nodiscard]] bool decodeMembers(foundation::Coder& coder);

private:
    std::optional<std::string> htmlStringContent_;
};
