#pragma once
// The classes a notification argument on the notification link may be made of: the records and
// the plain values inside them. Every decoder of the link (the program, its peer, the tools and
// the fuzzers) allows exactly these, so a new record class is added here once.

#include "Foundation/Coder.h"

const foundation::ClassNameSet& qelNotificationLinkClasses();
