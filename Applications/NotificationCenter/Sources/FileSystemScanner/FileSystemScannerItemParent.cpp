/*
 * Holds a non-owning reference to a parent node through the node's weak count. This keeps the
 * node's memory in place without keeping the node alive. Lock turns it into a strong handle only
 * while some strong holder remains.
 */
#include "FileSystemScannerItemParent.h"

#include "FileSystemScannerItem.h"

FileSystemScannerItemParent& FileSystemScannerItemParent::operator=(const FileSystemScannerItemParent& other) {
    if (this != &other) {
        FileSystemScannerItem* item = other.item_;
        reset();
        assign(item);
    }
    return *this;
}

FileSystemScannerItemParent& FileSystemScannerItemParent::operator=(const FileSystemScannerItemPtr& parent) {
    FileSystemScannerItem* item = parent.get();
    // Rebinding to the node already held is skipped, which leaves its weak count as it was.
    if (item != item_) {
        reset();
        assign(item);
    }
    return *this;
}

void FileSystemScannerItemParent::assign(FileSystemScannerItem* item) {
    item_ = item;
    if (item_) item_->retainWeak();
}

void FileSystemScannerItemParent::reset() {
    if (FileSystemScannerItem* old = std::exchange(item_, nullptr)) old->releaseWeak();
}

FileSystemScannerItemPtr FileSystemScannerItemParent::lock() const {
    if (!item_) return nullptr;
    std::uint32_t count = item_->strong_.load(std::memory_order_relaxed);
    // The count is raised only from a nonzero value, so a node whose last holder has gone is never
    // brought back. A failed exchange reloads `count` and tries again.
    while (count != 0) {
        if (item_->strong_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed))
            return FileSystemScannerItemPtr(item_, FileSystemScannerItemPtr::Adopt{});
    }
    return nullptr;
}

bool FileSystemScannerItemParent::expired() const {
    return !item_ || item_->strong_.load(std::memory_order_acquire) == 0;
}
