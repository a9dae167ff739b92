#pragma once
// A typed file item sorted into a size category.

#include "TypedFileItem.h"

class BigFileItem : public TypedFileItem {
    QEL_OBJECT_CLASS("BigFileItem")
public:
    static std::shared_ptr<BigFileItem> initWithURL(foundation::URLPtr url, std::uint64_t size,
                                                    std::shared_ptr<foundation::Date> lastOpenDate,
                                                    std::optional<std::string> identifier, std::uint64_t fileType);
    BigFileItem() = default;

    // 0: over 1 GiB; 1: over 524,228,000 bytes; 2: over 52,422,800 bytes; 3: the rest. The two
    // lower bounds are the stored ones, not round binary megabytes.
    long fileSizeCategory() const;
    static long fileSizeCategoryForSize(std::uint64_t size);
    std::string description() const override;

    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) { return decodeTyped<BigFileItem>(coder); }
};
