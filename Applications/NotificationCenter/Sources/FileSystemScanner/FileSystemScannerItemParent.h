#pragma once

#include "FileSystemScannerItemPtr.h"

// A non-owning reference to a parent node: reads as none once the parent has been released.
class FileSystemScannerItemParent {
public:
    FileSystemScannerItemParent() = default;
    FileSystemScannerItemParent(const FileSystemScannerItemPtr& parent) { assign(parent.get()); }
    FileSystemScannerItemParent(const FileSystemScannerItemParent& other) { assign(other.item_); }
    FileSystemScannerItemParent& operator=(const FileSystemScannerItemParent& other);
    FileSystemScannerItemParent& operator=(const FileSystemScannerItemPtr& parent);
    ~FileSystemScannerItemParent() { reset(); }

    FileSystemScannerItemPtr lock() const;
    bool expired() const;
    void reset();
    // The parent while the caller knows it is alive (the scanner, during its scan).
    FileSystemScannerItem* unsafeGet() const { return item_; }

private:
    void assign(FileSystemScannerItem* item);
    FileSystemScannerItem* item_ = nullptr;
};
