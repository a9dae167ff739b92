/*
 * Reads and writes the banner's title and text after the root record's keys.
 */
#include "QelBannerNotification.h"

using namespace foundation;

QEL_REGISTER_CLASS(QelBannerNotification, "QelNotification");

bool QelBannerNotification::decodeMembers(Coder& coder) {
    // A false from the root decoding stops here, before these two keys are read.
    if (!QelNotification::decodeMembers(coder)) return false;
    title_ = coder.decodeStringForKey("title");
    inforamtiveText_ = coder.decodeStringForKey("inforamtiveText");
    // Once the root keys succeed, only a coder failure rejects the banner.
    return !coder.failed();
}

ObjectPtr QelBannerNotification::initWithCoder(Coder& coder) {
    auto n = std::make_shared<QelBannerNotification>();
    return n->decodeMembers(coder) ? n : nullptr;
}

void QelBannerNotification::encodeWithCoder(Coder& coder) const {
    QelNotification::encodeWithCoder(coder);
    coder.encodeString(title_, "title");
    coder.encodeString(inforamtiveText_, "inforamtiveText");
}
