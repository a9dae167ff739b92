/*
 * Adds a close-button title and a list of extra action buttons to the default notification, each
 * behind its own mutex. Archiving goes through these locked accessors, under kCloseButtonTitle and
 * additionalActions, after the base class's keys.
 */
#include "QelAlertNotification.h"

using namespace foundation;

QEL_REGISTER_CLASS(QelAlertNotification, "QelDefaultNotification");

std::optional<std::string> QelAlertNotification::closeButtonTitle() const {
    std::lock_guard lock(closeButtonTitleLock_);
    return closeButtonTitle_;
}

void QelAlertNotification::setCloseButtonTitle(std::optional<std::string> title) {
    std::lock_guard lock(closeButtonTitleLock_);
    closeButtonTitle_ = std::move(title);
}

std::optional<QelNotificationActions> QelAlertNotification::additionalActions() const {
    std::lock_guard lock(additionalActionsLock_);
    return additionalActions_;
}

void QelAlertNotification::setAdditionalActions(std::optional<QelNotificationActions> actions) {
    std::lock_guard lock(additionalActionsLock_);
    additionalActions_ = std::move(actions);
}

bool QelAlertNotification::decodeMembers(Coder& coder) {
    // The base keys come first, and a missing identifier there ends decoding before any alert key
    // is read.
    if (!QelDefaultNotification::decodeMembers(coder)) return false;
    setCloseButtonTitle(coder.decodeStringForKey("kCloseButtonTitle"));
    setAdditionalActions(QelNotificationAction::decodeActions(coder, "additionalActions"));
    // A non-action inside the additionalActions array marks the coder failed, so this returns
    // false and initWithCoder yields nullptr.
    return !coder.failed();
}

ObjectPtr QelAlertNotification::initWithCoder(Coder& coder) {
    auto n = std::make_shared<QelAlertNotification>();
    return n->decodeMembers(coder) ? n : nullptr;
}

void QelAlertNotification::encodeWithCoder(Coder& coder) const {
    QelDefaultNotification::encodeWithCoder(coder);
    QelNotificationAction::encodeActions(coder, additionalActions(), "additionalActions");
    coder.encodeString(closeButtonTitle(), "kCloseButtonTitle");
}
