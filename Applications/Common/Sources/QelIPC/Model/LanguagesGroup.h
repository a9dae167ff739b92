/*
 * Defines the languages group, which starts each fill with a fresh empty mutable dictionary and
 * decodes through decodeGroup, and declares two more group classes over it by macro.
 */
#pragma once
// Groups of localisations, keyed by name in a dictionary.

#include "ItemGroup.h"

class LanguagesGroup : public ItemGroup {
    QEL_OBJECT_CLASS("LanguagesGroup")
public:
    LanguagesGroup() = default;
    // Each call returns a new dictionary, so groups never share one items container.
    foundation::ObjectPtr emptyItems() const override { return foundation::MutableDictionary::make(); }
    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) { return decodeGroup<LanguagesGroup>(coder); }
};

QEL_MODEL_GROUP_CLASS(SystemLanguagesGroup, LanguagesGroup);
QEL_MODEL_GROUP_CLASS(ApplicationsLanguagesGroup, LanguagesGroup);
