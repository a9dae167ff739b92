#pragma once
// One localisation; its identifier is its name, not encoded.

#include "FileRepresentableGroup.h"

class LanguageItem : public FileRepresentableGroup {
    QEL_OBJECT_CLASS("LanguageItem")
public:
    LanguageItem() = default;
    std::optional<std::string> identifier() const override { return name(); }
    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) { return decodeGroup<LanguageItem>(coder); }
};
