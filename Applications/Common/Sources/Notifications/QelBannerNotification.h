#pragma once
// A banner: a title and a body text.

#include "QelNotification.h"

class QelBannerNotification : public QelNotification {
    QEL_OBJECT_CLASS("QelBannerNotification")
public:
    // None when the identifier, the title or the text is missing. The subclasses are made with
    // this initializer too (their own members are set afterwards).
    static std::shared_ptr<QelBannerNotification> initWithIdentifier(std::optional<std::string> identifier,
                                                                     std::optional<std::string> title,
                                                                     std::optional<std::string> inforamtiveText,
                                                                     QelNotificationType type) {
        return initAs<QelBannerNotification>(std::move(identifier), std::move(title), std::move(inforamtiveText), type);
    }

    // Missing only in a record restored from an archive that lacked them.
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
    const std::optional<std::string>& inforamtiveText() const { return inforamtiveText_; }
    void setInforamtiveText(std::optional<std::string> text) { inforamtiveText_ = std::move(text); }

    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

    QelBannerNotification() = default;

protected:
    template <class T>
    static std::shared_ptr<T> initAs(std::optional<std::string> identifier, std::optional<std::string> title,
                                     std::optional<std::string> inforamtiveText, QelNotificationType type) {
        auto n = std::make_shared<T>();
        if (!n->initWithIdentifierInPlace(std::move(identifier), type)) return nullptr;
        if (!title || !inforamtiveText) return nullptr;
        n->title_ = std::move(title);
        n->inforamtiveText_ = std::move(inforamtiveText);
        return n;
    }
    [[nodiscard]] bool decodeMembers(foundation::Coder& coder);

private:
    std::optional<std::string> title_;
    std::optional<std::string> inforamtiveText_;
};
