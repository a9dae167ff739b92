#pragma once
// The one formatter the discount countdown writes its time with.

#include "Foundation/DateComponentsFormatter.h"

struct DateComponentsFormatterShared {
    // Made on first use (full style, minutes and seconds); main thread only after that.
    static foundation::DateComponentsFormatter& sharedTimeRepresentationDateComponentsFormatter();
};
