#include "FolderScannerOperation.h"

#include <array>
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

std::string childPath(const std::string& folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (path != "/") path += '/';
    path += name;
    return path;
}

}  // namespace

void FolderScannerOperation::main() {
    [[maybe_unused]] foundation::AutoreleasePool pool;
    std::vector<FileSystemScanner::WorkItem> subfolders;
    // Reused across folders: a listing's children in listing order before they are sorted.
    thread_local std::vector<FileSystemScannerItemPtr> listed;
    const auto& work = *workitems;
    for (auto position = range.first; position < range.second; ++position) {
        const auto& [path, node] = work[static_cast<std::size_t>(position)];
        listed.clear();
        std::array<std::size_t, 4> counts{};
        std::size_t subfoldersBefore = subfolders.size();
        int error = foundation::DirectoryListing::forEach(
            path, resourceKeys, foundation::SkipsSubdirectoryDescendants | foundation::DoesNotFollowLinkAtPath,
            [&](std::string_view name, const foundation::URLResourceValues* values) {
                auto child = std::make_shared<FileSystemScannerItem>(node, name, values);
                Kind kind = kindOf(*child);
                ++counts[kind];
                if (kind == Folder) subfolders.push_back(FileSystemScanner::WorkItem{childPath(path, name), child});
                listed.push_back(std::move(child));
            });
        if (error != 0) {
            // A listing that failed part-way leaves the node as it was.
            subfolders.resize(subfoldersBefore);
            listed.clear();
            continue;
        }
        FileSystemScannerItemList lists[4] = {FileSystemScannerItemList(counts[Link]), FileSystemScannerItemList(counts[File]),
                                              FileSystemScannerItemList(counts[Folder]),
                                              FileSystemScannerItemList(counts[Unknown])};
        std::array<std::size_t, 4> filled{};
        for (auto& child : listed) {
            Kind kind = kindOf(*child);
            lists[kind][filled[kind]++] = std::move(child);
        }
        listed.clear();
        node->children = static_cast<std::int64_t>(counts[0] + counts[1] + counts[2] + counts[3]);
        if (lists[Link]) node->links = std::move(lists[Link]);
        if (lists[File]) node->files = std::move(lists[File]);
        if (lists[Folder]) node->folders = std::move(lists[Folder]);
        if (lists[Unknown]) node->unknowns = std::move(lists[Unknown]);
        folderScanCoordinator->report(*node);
    }
    folderScanCoordinator->enqueue(std::make_shared<const std::vector<FileSystemScanner::WorkItem>>(std::move(subfolders)));
}
