#pragma once
// The memory category: a plain group that starts with an empty list.

#include "ItemGroup.h"

class MemoryGroup : public ItemGroup {
    QEL_OBJECT_CLASS("MemoryGroup")
public:
    MemoryGroup() = default;
    foundation::ObjectPtr emptyItems() const override { return foundation::MutableArray::make(); }
    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) { return decodeGroup<MemoryGroup>(coder); }
};
