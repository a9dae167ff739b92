/*
 * Builds typed file items and sorts them by byte size into four categories, numbered from 0 for
 * the largest. The description adds that number to the typed description.
 */
#include "BigFileItem.h"

#include "Foundation/StringUtilities.h"

using namespace foundation;

QEL_REGISTER_CLASS(BigFileItem, "TypedFileItem");

std::shared_ptr<BigFileItem> BigFileItem::initWithURL(URLPtr url, std::uint64_t size,
                                                      std::shared_ptr<Date> lastOpenDate,
                                                      std::optional<std::string> identifier, std::uint64_t fileType) {
    return makeTyped<BigFileItem>(std::move(url), size, std::move(lastOpenDate), std::move(identifier), fileType);
}

// Bounds are strict: exactly 1073741824 bytes gives 1, 600,000,000 gives 1, and exactly 52,422,800
// gives 3.
long BigFileItem::fileSizeCategoryForSize(std::uint64_t size) {
    if (size > 1073741824ull) return 0;
    if (size > 524228000ull) return 1;
    if (size > 52422800ull) return 2;
    return 3;
}

long BigFileItem::fileSizeCategory() const { return fileSizeCategoryForSize(size()); }

std::string BigFileItem::description() const {
    return format("%@ FileSizeCategory %ld.", typedDescription(), static_cast<std::int64_t>(fileSizeCategory()));
}
