/*
 * Declares a file group carrying a 64-bit file-type value, which copies keep, and the
 * mail-attachments category built on it.
 */
#pragma once
// A group of files of chosen types, and the mail-attachments category.

#include <atomic>

#include "FileRepresentableGroup.h"

class FileTypedGroup : public FileRepresentableGroup {
    QEL_OBJECT_CLASS("FileTypedGroup")
public:
    FileTypedGroup() = default;
    // Not archived.
    std::uint64_t fileItemTypes() const { return fileItemTypes_.load(); }
    void setFileItemTypes(std::uint64_t types) { fileItemTypes_.store(types); }
    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) { return decodeGroup<FileTypedGroup>(coder); }

protected:
    void copyFieldsTo(ModelItem& copy) const override {
        FileRepresentableGroup::copyFieldsTo(copy);
        dynamic_cast<FileTypedGroup&>(copy).setFileItemTypes(fileItemTypes());
    }

private:
    // Atomic, so the value can be read and set from any thread without a lock; a new group starts
    // at 0.
    std::atomic<std::uint64_t> fileItemTypes_{0};
};

QEL_MODEL_GROUP_CLASS(MailAttachmentsGroup, FileTypedGroup);
