/*
 * Declares the base group for file-like items. Its empty item list is a new mutable array, and it
 * decodes through decodeGroup. The seventeen category classes at the end are each declared by
 * QEL_MODEL_GROUP_CLASS with this class as the base argument, and FileTypedGroup builds on it too.
 */
#pragma once
// Groups of file-like items, each starting with an empty list, and the categories that add
// nothing of their own.

#include "ItemGroup.h"

class FileRepresentableGroup : public ItemGroup {
    QEL_OBJECT_CLASS("FileRepresentableGroup")
public:
    FileRepresentableGroup() = default;
    // Each call makes a new array, so groups never share an item list through this.
    foundation::ObjectPtr emptyItems() const override { return foundation::MutableArray::make(); }
    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder) {
        return decodeGroup<FileRepresentableGroup>(coder);
    }
};

QEL_MODEL_GROUP_CLASS(UserCacheGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(SystemCacheGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(UserLogsGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(SystemLogsGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(TemporaryFilesGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(TrashBinGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(ShredderGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(DownloadsPrivacyGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(HistoryPrivacyGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(CookiesPrivacyGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(AutofillPrivacyGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(PasswordsPrivacyGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(TabsPrivacyGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(SafariExtensionsGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(ChromeExtensionsGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(FirefoxExtensionsGroup, FileRepresentableGroup);
QEL_MODEL_GROUP_CLASS(OperaExtensionsGroup, FileRepresentableGroup);
