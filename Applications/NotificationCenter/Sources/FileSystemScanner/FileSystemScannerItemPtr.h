/*
 * Declares the one-word strong handle to a node. The count lives in the node itself, so copying
 * the handle retains the node and resetting it releases the node.
 */
#pragma once

#include <cstddef>
#include <ostream>
#include <utility>

class FileSystemScannerItem;

// A strong reference to a node (shared ownership, like std::shared_ptr, one word wide).
class FileSystemScannerItemPtr {
public:
    FileSystemScannerItemPtr() = default;
    // Holds no node, like the default, and lets `nullptr` be passed or returned wherever a handle
    // is expected.
    FileSystemScannerItemPtr(std::nullptr_t) {}
    // Takes a new reference to `item`.
    explicit FileSystemScannerItemPtr(FileSystemScannerItem* item);
    FileSystemScannerItemPtr(const FileSystemScannerItemPtr& other);
    FileSystemScannerItemPtr(FileSystemScannerItemPtr&& other) noexcept : item_(std::exchange(other.item_, nullptr)) {}
    FileSystemScannerItemPtr& operator=(const FileSystemScannerItemPtr& other);
    FileSystemScannerItemPtr& operator=(FileSystemScannerItemPtr&& other) noexcept;
    ~FileSystemScannerItemPtr() { reset(); }

    void reset();
    FileSystemScannerItem* get() const { return item_; }
    FileSystemScannerItem* operator->() const { return item_; }
    FileSystemScannerItem& operator*() const { return *item_; }
    explicit operator bool() const { return item_ != nullptr; }
    // Compares which node is held, not the nodes' contents.
    friend bool operator==(const FileSystemScannerItemPtr& a, const FileSystemScannerItemPtr& b) {
        return a.item_ == b.item_;
    }
    friend bool operator==(const FileSystemScannerItemPtr& a, std::nullptr_t) { return a.item_ == nullptr; }
    // Prints the held node's address.
    friend std::ostream& operator<<(std::ostream& out, const FileSystemScannerItemPtr& p) { return out << p.item_; }

private:
    friend class FileSystemScannerItem;
    friend class FileSystemScannerItemParent;
    struct Adopt {};
    // Takes over a reference whose count was already raised, as lock does after its exchange. No
    // retain happens here, so the caller must have counted it.
    FileSystemScannerItemPtr(FileSystemScannerItem* item, Adopt) : item_(item) {}
    FileSystemScannerItem* item_ = nullptr;
};
