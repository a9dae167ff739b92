/*
 * Declares a FileItem with an unsigned type code, built, decoded, copied and described through
 * protected helpers that subclasses reuse with their own class.
 */
#pragma once
// A file item with a type code chosen by the scanning side.

#include "FileItem.h"

class TypedFileItem : public FileItem {
    QEL_OBJECT_CLASS("TypedFileItem")
public:
    static std::shared_ptr<TypedFileItem> initWithURL(foundation::URLPtr url, std::uint64_t size,
                                                      std::shared_ptr<foundation::Date> lastOpenDate,
                                                      std::optional<std::string> identifier, std::uint64_t fileType);
    TypedFileItem() = default;

    std::uint64_t fileType() const { return fileType_; }
    std::string description() const override;

    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

protected:
    // T is the class to make, so a subclass gets its own type with the same file setup and
    // fileType.
    template <class T>
    static std::shared_ptr<T> makeTyped(foundation::URLPtr url, std::uint64_t size,
                                        std::shared_ptr<foundation::Date> lastOpenDate,
                                        std::optional<std::string> identifier, std::uint64_t fileType) {
        auto item = std::make_shared<T>();
        item->setUpFile(std::move(url), size, std::move(lastOpenDate), std::move(identifier));
        item->fileType_ = fileType;
        return item;
    }
    template <class T>
    static foundation::ObjectPtr decodeTyped(foundation::Coder& coder) {
        auto item = std::make_shared<T>();
        // File fields first, then fileType, with one failure check at the end covering both.
        item->decodeFileFields(coder);
        item->fileType_ = static_cast<std::uint64_t>(coder.decodeInt64ForKey("fileType"));
        return coder.failed() ? nullptr : item;
    }
    void copyFieldsTo(ModelItem& copy) const override;
    // Non-virtual, so a subclass that overrides description can still build on this text.
    std::string typedDescription() const;

private:
    // Plain, not atomic: written only while building, decoding or copying.
    std::uint64_t fileType_ = 0;
};
