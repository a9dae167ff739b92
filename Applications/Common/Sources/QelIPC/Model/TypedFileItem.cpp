/*
 * Implements the typed file item on FileItem's setup, copying, description and archive paths,
 * adding the fileType code to each.
 */
#include "TypedFileItem.h"

#include "Foundation/StringUtilities.h"

using namespace foundation;

QEL_REGISTER_CLASS(TypedFileItem, "FileItem");

std::shared_ptr<TypedFileItem> TypedFileItem::initWithURL(URLPtr url, std::uint64_t size,
                                                          std::shared_ptr<Date> lastOpenDate,
                                                          std::optional<std::string> identifier,
                                                          std::uint64_t fileType) {
    return makeTyped<TypedFileItem>(std::move(url), size, std::move(lastOpenDate), std::move(identifier), fileType);
}

void TypedFileItem::copyFieldsTo(ModelItem& copy) const {
    FileItem::copyFieldsTo(copy);
    // Runs after the parent's fields; copy must be a TypedFileItem, or the reference cast throws
    // std::bad_cast.
    dynamic_cast<TypedFileItem&>(copy).fileType_ = fileType_;
}

std::string TypedFileItem::typedDescription() const {
    // Appends e.g. " FileType 3." to FileItem's own description text.
    return format("%@ FileType %ld.", fileDescription(), static_cast<std::int64_t>(fileType_));
}

std::string TypedFileItem::description() const { return typedDescription(); }

ObjectPtr TypedFileItem::initWithCoder(Coder& coder) { return decodeTyped<TypedFileItem>(coder); }

void TypedFileItem::encodeWithCoder(Coder& coder) const {
    encodeFileFields(coder);
    // Stored as a signed 64-bit value; decodeTyped casts it back to unsigned.
    coder.encodeInt64(static_cast<std::int64_t>(fileType_), "fileType");
}
