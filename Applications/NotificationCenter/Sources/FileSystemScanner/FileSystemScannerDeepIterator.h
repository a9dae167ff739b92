#pragma once
// Every node below a start node whose kind is in a mask, depth-first: a folder's own entries
// (in the shallow order) come before those of its sub-folders, which follow in list order.
// Single-pass.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "FileSystemScannerShallowIterator.h"

class FileSystemScannerDeepIterator {
public:
    FileSystemScannerDeepIterator(FileSystemScannerItemPtr item, std::int64_t kind);

    FileSystemScannerItemPtr next();

    std::int64_t kind;
    FileSystemScannerItemPtr item;
    // (position in the folder's `folders` of the sub-folder being walked, folder)
    std::vector<std::pair<std::int64_t, FileSystemScannerItemPtr>> stack;
    FileSystemScannerShallowIterator current;

private:
    // The node whose entries `current` gives; its sub-folders are walked after them.
    FileSystemScannerItemPtr descendFrom_;
    bool finished_ = false;
};
