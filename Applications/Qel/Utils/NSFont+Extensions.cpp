/*
 * Each font is looked up once, on the first call; later calls return that same pointer, null
 * included.
 */
#include "NSFont+Extensions.h"

const appkit::FontPtr& NSFont::ButtonTitleFont() {
    static const appkit::FontPtr f = appkit::Font::fontWithName("SFUIText-Semibold", 13);
    return f;
}

const appkit::FontPtr& NSFont::DetailedScanResultsHeaderFont() {
    static const appkit::FontPtr f = appkit::Font::fontWithName("SFUIText-Medium", 12);
    return f;
}
