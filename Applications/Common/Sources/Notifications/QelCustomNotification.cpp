/*
 * Holds HTML markup as a string and archives it under the key htmlFilePath, after the root
 * record's keys.
 */
#include "QelCustomNotification.h"

using namespace foundation;

QEL_REGISTER_CLASS(QelCustomNotification, "QelNotification");

std::shared_ptr<QelCustomNotification> QelCustomNotification::initWithIdentifier(
    std::optional<std::string> identifier, std::optional<std::string> htmlStringContent, QelNotificationType type) {
    auto n = std::make_shared<QelCustomNotification>();
    // Both checks must pass: a missing identifier or missing markup yields no object, and the
    // object built so far is dropped.
    if (!n->initWithIdentifierInPlace(std::move(identifier), type) || !htmlStringContent) return nullptr;
    n->htmlStringContent_ = std::move(htmlStringContent);
    return n;
}

bool QelCustomNotification::decodeMembers(Coder& coder) {
    if (!QelNotification::decodeMembers(coder)) return false;
    // The key says file path; the value is the markup itself.
    htmlStringContent_ = coder.decodeStringForKey("htmlFilePath");
    return !coder.failed();
}

ObjectPtr QelCustomNotification::initWithCoder(Coder& coder) {
    auto n = std::make_shared<QelCustomNotification>();
    // Decoding does not check that markup was read, as the initializer does; it yields nullptr
    // only when the root decoding or the coder fails.
    return n->decodeMembers(coder) ? n : nullptr;
}

void QelCustomNotification::encodeWithCoder(Coder& coder) const {
    QelNotification::encodeWithCoder(coder);
    coder.encodeString(htmlStringContent_, "htmlFilePath");
}
