#pragma once
// Colours from hexadecimal notation and the named colours of the notification views. Each
// palette entry is made once, on first use from any thread; an entry defined as another entry is
// that very object.

#include <cstdint>
#include <string_view>

#include "AppKit/Color.h"

struct NSColor {
    // "#369acc", "369acc" or "#abc"; none for anything else.
    static appkit::ColorPtr hexString(std::string_view text);
    static appkit::ColorPtr hexString(std::string_view text, float alpha);
    // 0x000000 to 0xFFFFFF; none outside.
    static appkit::ColorPtr hex(std::int64_t value);
    static appkit::ColorPtr hex(std::int64_t value, float alpha);

    static const appkit::ColorPtr& QelBlueColor();
    static const appkit::ColorPtr& QelOrangeColor();
    static const appkit::ColorPtr& QelPrimaryButtonBackgroundColor();
    static const appkit::ColorPtr& QelButtonDisabledColor();
    static const appkit::ColorPtr& QelButtonTextColor();
    static const appkit::ColorPtr& QelSecondaryButtonBorderColor();
    static const appkit::ColorPtr& QelSecondaryButtonBackgroundColor();
    static const appkit::ColorPtr& QelSecondaryButtonTextColor();
    static const appkit::ColorPtr& QelAdvertisingButtonBackgroundColor();
    static const appkit::ColorPtr& QelShareButtonBackgroundColor();
};
