/*
 * Keeps each node's strong count: construction and copying retain the node, and every overwrite or
 * reset releases the node held before.
 */
#include "FileSystemScannerItemPtr.h"

#include "FileSystemScannerItem.h"

// References.

FileSystemScannerItemPtr::FileSystemScannerItemPtr(FileSystemScannerItem* item) : item_(item) {
    if (item_) item_->retain();
}

FileSystemScannerItemPtr::FileSystemScannerItemPtr(const FileSystemScannerItemPtr& other) : item_(other.item_) {
    if (item_) item_->retain();
}

FileSystemScannerItemPtr& FileSystemScannerItemPtr::operator=(const FileSystemScannerItemPtr& other) {
    // Retaining before releasing means that assigning a handle to itself never drops the count to
    // zero and frees the node.
    if (other.item_) other.item_->retain();
    FileSystemScannerItem* old = std::exchange(item_, other.item_);
    if (old) old->release();
    return *this;
}

FileSystemScannerItemPtr& FileSystemScannerItemPtr::operator=(FileSystemScannerItemPtr&& other) noexcept {
    if (this != &other) {
        // The inner exchange empties `other`, and the outer one installs its node. The node
        // previously held is released only after that.
        FileSystemScannerItem* old = std::exchange(item_, std::exchange(other.item_, nullptr));
        if (old) old->release();
    }
    return *this;
}

void FileSystemScannerItemPtr::reset() {
    if (FileSystemScannerItem* old = std::exchange(item_, nullptr)) old->release();
}
