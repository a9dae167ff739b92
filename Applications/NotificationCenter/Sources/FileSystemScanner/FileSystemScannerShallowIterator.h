#pragma once
// The entries of one node whose kinds are in a mask: links, then files, folders and entries of
// unknown kind, each in listing order. Single-pass.

#include <cstdint>

#include "FileSystemScannerItem.h"

class FileSystemScannerShallowIterator {
public:
    FileSystemScannerShallowIterator(FileSystemScannerItemPtr item, std::int64_t kind)
        : kind(kind), item(std::move(item)) {}

    // The next entry, or none.
    FileSystemScannerItemPtr next();

    static constexpr std::int64_t links = 1;
    static constexpr std::int64_t files = 2;
    static constexpr std::int64_t folders = 4;
    static constexpr std::int64_t unknowns = 8;
    std::int64_t kind;
    FileSystemScannerItemPtr item;
    std::int64_t linksIndex = 0;
    std::int64_t filesIndex = 0;
    std::int64_t foldersIndex = 0;
    std::int64_t unknownsIndex = 0;
};
