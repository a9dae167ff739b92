#pragma once
// One node of a scanned tree: an entry with its name, size and, once its folder was listed, its
// entries sorted into four kind lists. Paths are formed on access from the parent chain.
//
// A scan makes one node per entry, so a node is kept small: its own reference counts (a
// pointer to it is one word), texts of up to 15 bytes inside the node, and kind lists that
// are one word each.

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FileSystemScannerItemList.h"
#include "FileSystemScannerItemParent.h"
#include "FileSystemScannerItemPtr.h"
#include "FileSystemScannerIterationKind.h"
#include "FileSystemScannerText.h"
#include "Foundation/DirectoryListing.h"
#include "Foundation/URL.h"

class FileSystemScannerSequence;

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
