#pragma once
// Lists one batch of folders of a work list and hands the sub-folders found back to the scanner.

#include <cstdint>
#include <memory>
#include <utility>

#include "FileSystemScanner.h"
#include "Foundation/OperationQueue.h"

class FolderScannerOperation : public foundation::Operation {
public:
    // `range` is half-open over positions of `workitems`.
    FolderScannerOperation(std::shared_ptr<FileSystemScanner> folderScanCoordinator,
                           FileSystemScanner::WorkItems workitems, std::pair<std::int64_t, std::int64_t> range)
        : range(range), workitems(std::move(workitems)), folderScanCoordinator(std::move(folderScanCoordinator)) {}

    void main() override;

    const std::pair<std::int64_t, std::int64_t> range;
    const FileSystemScanner::WorkItems workitems;
    const std::shared_ptr<FileSystemScanner> folderScanCoordinator;

    // Asked for every listed entry: is-symbolic-link, is-directory, file size.
    static constexpr foundation::ResourceKeys resourceKeys = FileSystemScannerItem::resourceKeysSet;
    static constexpr foundation::ResourceKeys resourceKeysSet = resourceKeys;
};
