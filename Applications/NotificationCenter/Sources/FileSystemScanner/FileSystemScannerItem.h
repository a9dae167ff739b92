#pragma once
// One node of a scanned tree: an entry with its name, size and, once its folder was listed, its
// entries sorted into four kind lists. Paths are formed on access from the parent chain.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "FileSystemScannerIterationKind.h"
#include "Foundation/DirectoryListing.h"
#include "Foundation/URL.h"

class FileSystemScannerItem;
class FileSystemScannerSequence;
using FileSystemScannerItemPtr = std::shared_ptr<FileSystemScannerItem>;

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

class FileSystemScannerItem : public std::enable_shared_from_this<FileSystemScannerItem> {
public:
    // A node for the entry at `path`, a file-system path (a root when `parent` is none), with its
    // values read now.
    FileSystemScannerItem(const FileSystemScannerItemPtr& parent, const std::string& path);
    // The same for a file URL: named by its path, read at its file-system path.
    FileSystemScannerItem(const FileSystemScannerItemPtr& parent, const foundation::URLPtr& url);
    // A node for the entry `name` of the parent's folder, with the values its listing read
    // (null when they could not be read).
    FileSystemScannerItem(const FileSystemScannerItemPtr& parent, std::string_view name,
                          const foundation::URLResourceValues* values);

    static FileSystemScannerItemPtr make(const FileSystemScannerItemPtr& parent, const std::string& path) {
        return std::make_shared<FileSystemScannerItem>(parent, path);
    }

    std::weak_ptr<FileSystemScannerItem> parent;
    std::string shortcut;
    std::int64_t size = 0;
    std::int64_t children = 0;
    bool isUnknown = false;
    bool isFolder = false;
    bool isSymbolicLink = false;
    FileSystemScannerItemList links;
    FileSystemScannerItemList files;
    FileSystemScannerItemList folders;
    FileSystemScannerItemList unknowns;

    // The extension of the entry's name ("" for none or a name that only starts with a dot).
    std::string pathExtension() const;
    bool isFile() const { return !isFolder; }
    std::string path() const;
    foundation::URLPtr url() const;

    bool containsPathComponent(const std::string& component) const;
    // The node that `path` names, this node or one below it; none when there is no such node.
    FileSystemScannerItemPtr locate(const std::string& path);
    FileSystemScannerItemPtr locate(const foundation::URLPtr& val);
    FileSystemScannerSequence iterate(const std::set<FileSystemScannerIterationKind>& kinds);

    // The resource keys every listing asks for.
    static constexpr foundation::ResourceKeys resourceKeysSet =
        foundation::IsSymbolicLinkKey | foundation::IsDirectoryKey | foundation::FileSizeKey;

private:
    // Names the node after `path` and reads its values at `fileSystemPath`.
    void readEntry(const std::string& path, const std::string& fileSystemPath);
    void assignValues(const foundation::URLResourceValues* values);
    std::uint16_t extensionLength_ = 0;
};
