/*
 * Builds one formatter on its first call and hands back that same instance on every later call.
 */
#include "DateComponentsFormatter+Shared.h"

foundation::DateComponentsFormatter& DateComponentsFormatterShared::sharedTimeRepresentationDateComponentsFormatter() {
    // The local static's initialiser runs once, even when first calls race, and the object is
    // never deleted.
    static foundation::DateComponentsFormatter* formatter = [] {
        auto* f = new foundation::DateComponentsFormatter();
        f->unitsStyle = foundation::DateComponentsFormatter::UnitsStyle::Full;
        f->allowedUnits = foundation::DateComponentsFormatter::Minute | foundation::DateComponentsFormatter::Second;
        return f;
    }();
    return *formatter;
}
