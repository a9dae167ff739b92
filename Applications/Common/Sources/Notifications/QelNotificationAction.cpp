/*
 * Implements one action with an optional identifier and title, plus helpers that write and read a
 * list of actions as an array under a key. The reminder and alert records use these helpers, so
 * the rules for a list that is none and for checking its elements live in one place.
 */
#include "QelNotificationAction.h"

using namespace foundation;

QEL_REGISTER_CLASS(QelNotificationAction, "NSObject");

std::shared_ptr<QelNotificationAction> QelNotificationAction::initWithIdentifier(std::optional<std::string> identifier,
                                                                                 std::optional<std::string> title) {
    auto action = std::make_shared<QelNotificationAction>();
    action->identifier_ = std::move(identifier);
    action->title_ = std::move(title);
    return action;
}

ObjectPtr QelNotificationAction::initWithCoder(Coder& coder) {
    auto identifier = coder.decodeStringForKey("identifier");
    auto title = coder.decodeStringForKey("title");
    // Missing strings still make an action; only a coder failure gives nullptr.
    if (coder.failed()) return nullptr;
    return initWithIdentifier(std::move(identifier), std::move(title));
}

void QelNotificationAction::encodeWithCoder(Coder& coder) const {
    coder.encodeString(identifier_, "identifier");
    coder.encodeString(title_, "title");
}

std::string QelNotificationAction::description() const {
    return Object::description() + " identifier: " + identifier_.value_or("(null)") +
           ", title: " + title_.value_or("(null)");
}

void QelNotificationAction::encodeActions(Coder& coder, const std::optional<QelNotificationActions>& actions,
                                          std::string_view key) {
    // None is written as a null object, so decodeActions returns none; an empty list becomes an
    // empty array and reads back as an empty list.
    if (!actions) {
        coder.encodeObject(nullptr, key);
        return;
    }
    std::vector<ObjectPtr> items(actions->begin(), actions->end());
    coder.encodeObject(Array::make(std::move(items)), key);
}

std::optional<QelNotificationActions> QelNotificationAction::decodeActions(Coder& coder, std::string_view key) {
    auto array = coder.decodeObjectOfKind<Array>(key);
    if (!array) return std::nullopt;
    QelNotificationActions actions;
    for (const auto& item : array->items()) {
        auto action = as<QelNotificationAction>(item);
        // One wrong element fails the whole coder, which also makes the calling record's
        // decodeMembers return false.
        if (!action) {
            coder.failWithError(Coder::corruptArchiveError("value for key '" + std::string(key) +
                                                           "' holds an object of class '" +
                                                           std::string(item->className()) + "', not an action"));
            return std::nullopt;
        }
        actions.push_back(std::move(action));
    }
    return actions;
}
