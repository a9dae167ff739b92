/*
 * Maps each button kind to its background colour from the product palette; the text kind gets a
 * clear colour, so only its title shows.
 */
#include "ButtonKind.h"

#include "NSColor+Extensions.h"

appkit::ColorPtr backgroundColor(ButtonKind kind) {
    switch (kind) {
        case ButtonKind::primary: return NSColor::QelPrimaryButtonBackgroundColor();
        case ButtonKind::secondary: return NSColor::QelSecondaryButtonBackgroundColor();
        case ButtonKind::share: return NSColor::QelShareButtonBackgroundColor();
        case ButtonKind::text: return appkit::Color::clear();
        case ButtonKind::advertising: return NSColor::QelAdvertisingButtonBackgroundColor();
    }
    // Reached only for a value outside the five named kinds, such as one cast from an integer;
    // callers then get null.
    return nullptr;
}
