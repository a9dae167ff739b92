/*
 * Adds the pop-up button title and its list of actions to the default notification's archive,
 * under popUpButtonTitle and popUpActions.
 */
#include "QelRemindNotification.h"

using namespace foundation;

QEL_REGISTER_CLASS(QelRemindNotification, "QelDefaultNotification");

bool QelRemindNotification::decodeMembers(Coder& coder) {
    if (!QelDefaultNotification::decodeMembers(coder)) return false;
    popUpButtonTitle_ = coder.decodeStringForKey("popUpButtonTitle");
    // An array holding anything but actions fails the coder, so the check on the next line rejects
    // the reminder.
    popUpActions_ = QelNotificationAction::decodeActions(coder, "popUpActions");
    return !coder.failed();
}

ObjectPtr QelRemindNotification::initWithCoder(Coder& coder) {
    auto n = std::make_shared<QelRemindNotification>();
    return n->decodeMembers(coder) ? n : nullptr;
}

void QelRemindNotification::encodeWithCoder(Coder& coder) const {
    QelDefaultNotification::encodeWithCoder(coder);
    coder.encodeString(popUpButtonTitle_, "popUpButtonTitle");
    QelNotificationAction::encodeActions(coder, popUpActions_, "popUpActions");
}
