#pragma once

#include <cstddef>
#include <initializer_list>

#include "FileSystemScannerItemPtr.h"

// A kind list: absent, or at least one node, allocated once at its exact length. One pointer
// wide, since most nodes (every file) have no lists at all.
class FileSystemScannerItemList {
public:
    FileSystemScannerItemList() = default;
    // `count` empty slots to fill; a count of 0 gives an absent list.
    explicit FileSystemScannerItemList(std::size_t count);
    FileSystemScannerItemList(std::initializer_list<FileSystemScannerItemPtr> items);
    FileSystemScannerItemList(const FileSystemScannerItemList& other);
    FileSystemScannerItemList& operator=(const FileSystemScannerItemList& other);
    FileSystemScannerItemList(FileSystemScannerItemList&& other) noexcept : block_(other.block_) {
        other.block_ = nullptr;
    }
    FileSystemScannerItemList& operator=(FileSystemScannerItemList&& other) noexcept;
    ~FileSystemScannerItemList() { release(); }

    bool exists() const { return block_ != nullptr; }
    explicit operator bool() const { return exists(); }
    std::size_t size() const { return block_ ? block_->size : 0; }
    bool empty() const { return size() == 0; }
    FileSystemScannerItemPtr& operator[](std::size_t i) { return items()[i]; }
    const FileSystemScannerItemPtr& operator[](std::size_t i) const { return items()[i]; }
    FileSystemScannerItemPtr* begin() { return items(); }
    FileSystemScannerItemPtr* end() { return items() + size(); }
    const FileSystemScannerItemPtr* begin() const { return items(); }
    const FileSystemScannerItemPtr* end() const { return items() + size(); }

private:
    struct Block {
        std::size_t size;  // the nodes follow
    };
    FileSystemScannerItemPtr* items() const {
        return block_ ? reinterpret_cast<FileSystemScannerItemPtr*>(block_ + 1) : nullptr;
    }
    void release();
    Block* block_ = nullptr;
};
