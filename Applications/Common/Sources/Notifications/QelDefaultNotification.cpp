/*
 * Archives the action-button title under actionButtonTitle, on top of the banner's title and text
 * keys.
 */
#include "QelDefaultNotification.h"

using namespace foundation;

QEL_REGISTER_CLASS(QelDefaultNotification, "QelBannerNotification");

bool QelDefaultNotification::decodeMembers(Coder& coder) {
    if (!QelBannerNotification::decodeMembers(coder)) return false;
    // Read only after the banner keys decoded; a coder failure here still discards the object.
    actionButtonTitle_ = coder.decodeStringForKey("actionButtonTitle");
    return !coder.failed();
}

ObjectPtr QelDefaultNotification::initWithCoder(Coder& coder) {
    auto n = std::make_shared<QelDefaultNotification>();
    return n->decodeMembers(coder) ? n : nullptr;
}

void QelDefaultNotification::encodeWithCoder(Coder& coder) const {
    QelBannerNotification::encodeWithCoder(coder);
    coder.encodeString(actionButtonTitle_, "actionButtonTitle");
}
