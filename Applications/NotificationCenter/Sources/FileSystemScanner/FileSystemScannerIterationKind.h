/*
 * Converts between kinds and their raw flags, and folds a set of kinds into one mask for the
 * iterators.
 */
#pragma once
// The kinds of entry a scanned tree can be iterated by; the raw values are bit flags.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>

enum class FileSystemScannerIterationKind : std::int64_t {
    links = 1,
    files = 2,
    folders = 4,
    unknowns = 8,
};

inline std::optional<FileSystemScannerIterationKind> makeFileSystemScannerIterationKind(std::int64_t rawValue) {
    // Only the four single flags map back. A combined value such as 3, or any other value, gives
    // none.
    switch (rawValue) {
        case 1: return FileSystemScannerIterationKind::links;
        case 2: return FileSystemScannerIterationKind::files;
        case 4: return FileSystemScannerIterationKind::folders;
        case 8: return FileSystemScannerIterationKind::unknowns;
        default: return std::nullopt;
    }
}

inline std::int64_t rawValue(FileSystemScannerIterationKind kind) { return static_cast<std::int64_t>(kind); }

inline std::int64_t iterationMask(const std::set<FileSystemScannerIterationKind>& kinds) {
    std::int64_t mask = 0;
    // For example, {files, folders} gives 2 | 4 = 6, and an empty set gives 0.
    for (auto kind : kinds) mask |= rawValue(kind);
    return mask;
}
