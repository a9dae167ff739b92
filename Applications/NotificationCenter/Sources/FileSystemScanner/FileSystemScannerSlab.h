#pragma once
// The memory of a scanned tree: nodes, kind lists and long names come from per-thread slabs
// rather than the general heap (see the .cpp for why and how).

#include <cstddef>

class FileSystemScannerSlab {
public:
    // Every block is aligned to this.
    static constexpr std::size_t kGrain = 8;
    // Bigger blocks (the kind lists of a huge folder, a very long root path) come from the heap.
    static constexpr std::size_t kLargestBlock = 16 * 1024;

    static void* allocate(std::size_t bytes);
    // `bytes` as allocated; a null block is ignored.
    static void free(void* block, std::size_t bytes);
    // How many slabs are mapped now.
    static std::size_t mapped();
};
