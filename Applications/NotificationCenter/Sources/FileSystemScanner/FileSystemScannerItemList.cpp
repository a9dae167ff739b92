/*
 * Each kind list is one block: a size header with the node pointers right after it, so the list
 * object holds only the block pointer. Copying builds a fresh block of the same length. Moving
 * hands the block over. Release destroys the pointers and frees exactly the bytes that were
 * allocated.
 */
#include "FileSystemScannerItemList.h"

#include <memory>
#include <new>

#include "FileSystemScannerItem.h"
#include "FileSystemScannerSlab.h"

namespace {

// With 8-byte words, 3 nodes take 8 + 3 × 8 = 32 bytes. Up to 2047 nodes (16384 bytes) fit in a
// slab; 2048 or more go to the heap.
std::size_t listBytes(std::size_t count) { return sizeof(std::size_t) + count * sizeof(FileSystemScannerItemPtr); }

}  // namespace

FileSystemScannerItemList::FileSystemScannerItemList(std::size_t count) {
    if (count == 0) return;
    static_assert(sizeof(Block) % alignof(FileSystemScannerItemPtr) == 0 && sizeof(Block) == sizeof(std::size_t));
    void* memory = FileSystemScannerSlab::allocate(listBytes(count));
    block_ = new (memory) Block{count};
    // Every slot starts as a null handle, so destroying or overwriting a slot nobody filled
    // releases nothing.
    std::uninitialized_value_construct_n(items(), count);
}

FileSystemScannerItemList::FileSystemScannerItemList(std::initializer_list<FileSystemScannerItemPtr> items)
    : FileSystemScannerItemList(items.size()) {
    std::size_t i = 0;
    for (const auto& item : items) (*this)[i++] = item;
}

FileSystemScannerItemList::FileSystemScannerItemList(const FileSystemScannerItemList& other)
    : FileSystemScannerItemList(other.size()) {
    for (std::size_t i = 0; i < size(); ++i) (*this)[i] = other[i];
}

FileSystemScannerItemList& FileSystemScannerItemList::operator=(const FileSystemScannerItemList& other) {
    if (this != &other) *this = FileSystemScannerItemList(other);
    return *this;
}

FileSystemScannerItemList& FileSystemScannerItemList::operator=(FileSystemScannerItemList&& other) noexcept {
    if (this != &other) {
        release();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

void FileSystemScannerItemList::release() {
    if (!block_) return;
    Block* block = block_;
    block_ = nullptr;
    // The count is read before the block is torn down because free needs the same byte count that
    // allocate was given to take the same slab-or-heap path.
    std::size_t count = block->size;
    std::destroy_n(reinterpret_cast<FileSystemScannerItemPtr*>(block + 1), count);
    block->~Block();
    FileSystemScannerSlab::free(block, listBytes(count));
}
