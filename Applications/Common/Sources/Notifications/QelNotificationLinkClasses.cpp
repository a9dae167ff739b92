/*
 * Builds the allowed class-name set once, on the first call, as a function-local static, and
 * returns that same set on each later call.
 */
#include "QelNotificationLinkClasses.h"

const foundation::ClassNameSet& qelNotificationLinkClasses() {
    // The six record classes and the action, followed by the plain value classes that the records'
    // contents are made of.
    static const foundation::ClassNameSet classes{"QelNotification",
                                                  "QelBannerNotification",
                                                  "QelDefaultNotification",
                                                  "QelRemindNotification",
                                                  "QelAlertNotification",
                                                  "QelCustomNotification",
                                                  "QelNotificationAction",
                                                  "NSString",
                                                  "NSDictionary",
                                                  "NSArray",
                                                  "NSNumber"};
    return classes;
}
