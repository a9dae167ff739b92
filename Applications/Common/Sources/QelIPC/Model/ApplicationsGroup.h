#pragma once
// The applications category: a plain group that starts with an empty list.

#include "ItemGroup.h"

class ApplicationsGroup : public ItemGroup {
    QEL_OBJECT_CLASS("ApplicationsGroup")
public:
    ApplicationsGroup() = default;
    foundation::ObjectPtr emptyItems() const override { return foundation::MutableArray::make(); }
    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) {
        return decodeGroup<ApplicationsGroup>(coder);
    }
};
