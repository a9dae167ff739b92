#pragma once
// One node of a scanned tree: an entry with its name, size and, once its folder was listed, its
// entries sorted into four kind lists. Paths are formed on access from the parent chain.
//
// A scan makes one node per entry, so a node is kept small: its own reference counts (a
// pointer to it is one word), texts of up to 15 bytes inside the node, and kind lists that
// are one word each.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "FileSystemScannerIterationKind.h"
#include "Foundation/DirectoryListing.h"
#include "Foundation/URL.h"

class FileSystemScannerItem;
class FileSystemScannerSequence;

// A strong reference to a node (shared ownership, like std::shared_ptr, one word wide).
class FileSystemScannerItemPtr {
public:
    FileSystemScannerItemPtr() = default;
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
    friend bool operator==(const FileSystemScannerItemPtr& a, const FileSystemScannerItemPtr& b) { return a.item_ == b.item_; }
    friend bool operator==(const FileSystemScannerItemPtr& a, std::nullptr_t) { return a.item_ == nullptr; }
    friend std::ostream& operator<<(std::ostream& out, const FileSystemScannerItemPtr& p) { return out << p.item_; }

private:
    friend class FileSystemScannerItem;
    friend class FileSystemScannerItemParent;
    struct Adopt {};
    FileSystemScannerItemPtr(FileSystemScannerItem* item, Adopt) : item_(item) {}
    FileSystemScannerItem* item_ = nullptr;
};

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

// A text of a node: up to 15 bytes inside, longer ones on the heap.
class FileSystemScannerText {
public:
    FileSystemScannerText() { bytes_[kTag] = 0; }
    FileSystemScannerText(std::string_view text) { set(text); }
    FileSystemScannerText(const char* text) { set(text); }
    FileSystemScannerText(const std::string& text) { set(text); }
    FileSystemScannerText(const FileSystemScannerText& other) { set(other.view()); }
    FileSystemScannerText& operator=(const FileSystemScannerText& other);
    FileSystemScannerText& operator=(std::string_view text);
    FileSystemScannerText& operator=(const std::string& text) { return *this = std::string_view(text); }
    FileSystemScannerText& operator=(const char* text) { return *this = std::string_view(text); }
    ~FileSystemScannerText() { release(); }

    std::string_view view() const;
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }
    operator std::string() const { return str(); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }
    friend bool operator==(const FileSystemScannerText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const FileSystemScannerText& a, const FileSystemScannerText& b) { return a.view() == b.view(); }
    friend bool operator==(const FileSystemScannerText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const FileSystemScannerText& a, const char* b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const FileSystemScannerText& t) { return out << t.view(); }

private:
    static constexpr std::size_t kTag = 15;
    static constexpr unsigned char kHeap = 0x80;
    void set(std::string_view text);
    void release();
    bool onHeap() const { return static_cast<unsigned char>(bytes_[kTag]) == kHeap; }
    // Inside: the bytes, then the length in the last byte. On the heap: the pointer, the
    // length as 32 bits, and kHeap in the last byte.
    alignas(8) char bytes_[16];
};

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
    FileSystemScannerItemList(FileSystemScannerItemList&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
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

class FileSystemScannerItem {
public:
    // A node for the entry at `path`, a file-system path (a root when `parent` is none), with its
    // values read now.
    static FileSystemScannerItemPtr make(const FileSystemScannerItemPtr& parent, const std::string& path);
    // The same for a file URL: named by its path, read at its file-system path. A null URL gives
    // a node of unknown kind.
    static FileSystemScannerItemPtr make(const FileSystemScannerItemPtr& parent, const foundation::URLPtr& url);
    // A node for the entry `name` of the parent's folder, with the values its listing read
    // (null when they could not be read).
    static FileSystemScannerItemPtr make(const FileSystemScannerItemPtr& parent, std::string_view name,
                                         const foundation::URLResourceValues* values);

    FileSystemScannerItem(const FileSystemScannerItem&) = delete;
    FileSystemScannerItem& operator=(const FileSystemScannerItem&) = delete;

    FileSystemScannerItemParent parent;
    FileSystemScannerText shortcut;
    // The extension of the entry's name as made ("" for none or a name that only starts with
    // a dot); stored, so renaming `shortcut` leaves it.
    FileSystemScannerText pathExtension;
    std::int64_t size = 0;
    std::int64_t children = 0;
    FileSystemScannerItemList links;
    FileSystemScannerItemList files;
    FileSystemScannerItemList folders;
    FileSystemScannerItemList unknowns;
    bool isUnknown = false;
    bool isFolder = false;
    bool isSymbolicLink = false;

    bool isFile() const { return !isFolder; }
    std::string path() const;
    foundation::URLPtr url() const;

    bool containsPathComponent(const std::string& component) const;
    // The node that `path` names, this node or one below it; none when there is no such node,
    // also for a path outside this node.
    FileSystemScannerItemPtr locate(const std::string& path);
    FileSystemScannerItemPtr locate(const foundation::URLPtr& val);
    FileSystemScannerSequence iterate(const std::set<FileSystemScannerIterationKind>& kinds);

    // How many blocks of node memory (2 MiB each) are mapped now. A thread keeps the block it
    // carves from until it ends; every other block goes once nothing in it is held.
    static std::size_t mappedSlabs();

    // The resource keys every listing asks for.
    static constexpr foundation::ResourceKeys resourceKeysSet =
        foundation::IsSymbolicLinkKey | foundation::IsDirectoryKey | foundation::FileSizeKey;

private:
    friend class FileSystemScannerItemPtr;
    friend class FileSystemScannerItemParent;
    FileSystemScannerItem(const FileSystemScannerItemPtr& parent, std::string_view name);
    static void* operator new(std::size_t size);
    static void operator delete(void* item);
    ~FileSystemScannerItem() = default;
    // Names the node after `path` and reads its values at `fileSystemPath`.
    void readEntry(const std::string& path, const std::string& fileSystemPath);
    void assignValues(const foundation::URLResourceValues* values);

    void retain() { strong_.fetch_add(1, std::memory_order_relaxed); }
    void release();
    void retainWeak() { weak_.fetch_add(1, std::memory_order_relaxed); }
    void releaseWeak();
    // Lets go of everything the node holds, once nobody holds the node.
    void dispose();

    // Holders of the node; holders of a parent reference to it, plus one for all holders.
    std::atomic<std::uint32_t> strong_{0};
    std::atomic<std::uint32_t> weak_{1};
};
