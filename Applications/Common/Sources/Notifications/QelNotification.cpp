/*
 * Implements the root record: an identifier, an open-valued type, an optional user-info dictionary
 * and a priority. The factory, each subclass's initAs and the decoder all pass through
 * initWithIdentifierInPlace, which rejects a missing identifier and resets the other fields;
 * decoding then overwrites user info and priority from the archive.
 */
#include "QelNotification.h"

using namespace foundation;

QEL_REGISTER_CLASS(QelNotification, "NSObject");

std::shared_ptr<QelNotification> QelNotification::initWithIdentifier(std::optional<std::string> identifier,
                                                                     QelNotificationType type) {
    auto n = std::make_shared<QelNotification>();
    if (!n->initWithIdentifierInPlace(std::move(identifier), type)) return nullptr;
    return n;
}

bool QelNotification::initWithIdentifierInPlace(std::optional<std::string> identifier, QelNotificationType type) {
    // A missing identifier is the only case in which this fails.
    if (!identifier) return false;
    identifier_ = std::move(*identifier);
    type_ = type;
    userInfo_ = nullptr;
    priority_ = QelNotificationPriority::normal;
    return true;
}

void QelNotification::setUserInfo(const std::shared_ptr<Dictionary>& userInfo) {
    // Stores a new dictionary built from the given one's entries rather than the caller's
    // dictionary object, so later changes to that object are not seen here; null clears it.
    userInfo_ = userInfo ? Dictionary::make(userInfo->entries()) : nullptr;
}

void QelNotification::encodeWithCoder(Coder& coder) const {
    coder.encodeObject(String::make(identifier_), "identifier");
    coder.encodeInt64(static_cast<std::int64_t>(type_), "type");
    coder.encodeObject(userInfo_, "userInfo");
    coder.encodeInt64(static_cast<std::int64_t>(priority_), "priority");
}

bool QelNotification::decodeMembers(Coder& coder) {
    auto identifier = coder.decodeStringForKey("identifier");
    // Any stored number is cast to the type, since the type is an open set; a stored 3, for
    // example, becomes a type with no named value.
    auto type = static_cast<QelNotificationType>(coder.decodeInt64ForKey("type"));
    // A coder failure while reading these two keys stops decoding before the object is set up.
    if (coder.failed() || !initWithIdentifierInPlace(std::move(identifier), type)) return false;
    userInfo_ = coder.decodeObjectOfKind<Dictionary>("userInfo");
    priority_ = static_cast<QelNotificationPriority>(coder.decodeInt64ForKey("priority"));
    return !coder.failed();
}

ObjectPtr QelNotification::initWithCoder(Coder& coder) {
    auto n = std::make_shared<QelNotification>();
    return n->decodeMembers(coder) ? n : nullptr;
}

std::string QelNotification::description() const {
    return Object::description() + " identifier: " + identifier_ +
           ", type: " + std::to_string(static_cast<std::uint64_t>(type_)) +
           ", priority: " + std::to_string(static_cast<std::int64_t>(priority_));
}
