#pragma once
// The named fonts of the notification views; none where the system lacks the face, and callers
// then keep the font they have.

#include "AppKit/Font.h"

struct NSFont {
    static const appkit::FontPtr& ButtonTitleFont();
    static const appkit::FontPtr& DetailedScanResultsHeaderFont();
};
