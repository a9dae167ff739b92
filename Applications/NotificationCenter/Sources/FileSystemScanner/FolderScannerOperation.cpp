#include "FolderScannerOperation.h"

#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Foundation/AutoreleasePool.h"

namespace {

enum Kind : unsigned char { Link, File, Folder, Unknown };

Kind kindOf(const FileSystemScannerItem& item) {
    if (item.isUnknown) return Unknown;
    if (item.isSymbolicLink) return Link;
    if (item.isFolder) return Folder;
    return File;
}

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder of a work item: its root's file-system path followed by the names up its
// parent chain. A path the kernel would refuse as too long is walked the rest of the way one
// folder at a time, each opened relative to the one above, so depth never keeps a folder out.
// No link is followed on the way down.
int openFolder(const FileSystemScanner::WorkList& list, const FileSystemScanner::WorkItem& work) {
    thread_local std::vector<const FileSystemScannerItem*> chain;
    thread_local std::string path;
    chain.clear();
    const FileSystemScannerItem* node = work.item.get();
    // The parents are alive: the scan holds the roots, and they hold the tree.
    for (const FileSystemScannerItem* up; (up = node->parent.unsafeGet()) != nullptr; node = up) chain.push_back(node);
    path = (*list.roots)[work.root];
    auto next = chain.rbegin();
    for (; next != chain.rend(); ++next) {
        std::string_view name = (*next)->shortcut.view();
        if (path.size() + 1 + name.size() >= PATH_MAX) break;
        if (path.empty() || path.back() != '/') path += '/';
        path += name;
    }
    if (next == chain.rend()) return ::open(path.c_str(), kOpenFlags);
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (; fd >= 0 && next != chain.rend(); ++next) {
        path = (*next)->shortcut.view();  // a name: NAME_MAX at most
        bool last = next + 1 == chain.rend();
        int child = ::openat(fd, path.c_str(), last ? kOpenFlags : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        ::close(fd);
        fd = child;
    }
    return fd;
}

}  // namespace

void FolderScannerOperation::main() {
    [[maybe_unused]] foundation::AutoreleasePool pool;
    std::vector<FileSystemScanner::WorkItem> subfolders;
    // Reused across folders: a listing's children in listing order before they are sorted.
    // Looked up once here, not by name in the visitor, where each use would ask the loader.
    thread_local std::vector<FileSystemScannerItemPtr> threadListed;
    auto& listed = threadListed;
    const auto& work = *workitems;
    for (auto position = range.first; position < range.second; ++position) {
        const auto& item = work.items[static_cast<std::size_t>(position)];
        const auto& node = item.item;
        listed.clear();
        std::array<std::size_t, 4> counts{};
        std::size_t subfoldersBefore = subfolders.size();
        int fd = openFolder(work, item);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            error = foundation::DirectoryListing::forEachAt(
                fd, resourceKeys, foundation::SkipsSubdirectoryDescendants,
                [&](std::string_view name, const foundation::URLResourceValues* values) {
                    auto child = FileSystemScannerItem::make(node, name, values);
                    Kind kind = kindOf(*child);
                    ++counts[kind];
                    if (kind == Folder) subfolders.push_back(FileSystemScanner::WorkItem{child, item.root});
                    listed.push_back(std::move(child));
                });
            ::close(fd);
        }
        if (error != 0) {
            // A listing that failed part-way leaves the node as it was.
            subfolders.resize(subfoldersBefore);
            listed.clear();
            continue;
        }
        FileSystemScannerItemList lists[4] = {
            FileSystemScannerItemList(counts[Link]), FileSystemScannerItemList(counts[File]),
            FileSystemScannerItemList(counts[Folder]), FileSystemScannerItemList(counts[Unknown])};
        std::array<std::size_t, 4> filled{};
        for (auto& child : listed) {
            Kind kind = kindOf(*child);
            lists[kind][filled[kind]++] = std::move(child);
        }
        listed.clear();
        node->children = static_cast<std::int64_t>(counts[0] + counts[1] + counts[2] + counts[3]);
        // The folder's own files, added up while their nodes are still in the cache: the roll-up
        // at the end of the scan then reads folder nodes only (a folder's size is 0 until then).
        std::int64_t filesSize = 0;
        for (const auto& file : lists[File]) filesSize += file->size;
        node->size = filesSize;
        if (lists[Link]) node->links = std::move(lists[Link]);
        if (lists[File]) node->files = std::move(lists[File]);
        if (lists[Folder]) node->folders = std::move(lists[Folder]);
        if (lists[Unknown]) node->unknowns = std::move(lists[Unknown]);
        folderScanCoordinator->report(*node);
    }
    auto next = std::make_shared<FileSystemScanner::WorkList>();
    next->roots = work.roots;
    next->items = std::move(subfolders);
    folderScanCoordinator->enqueue(std::move(next));
}
