#pragma once
// One folder's entries with their resource values, read in one pass: getdents64 on a folder
// descriptor and, where the entry type alone does not answer, statx relative to that descriptor.
// No entry costs a path lookup, and links are never followed. Paths here are file-system paths.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Error.h"

namespace foundation {

enum ResourceKey : unsigned {
    IsSymbolicLinkKey = 1u << 0,
    IsDirectoryKey = 1u << 1,
    FileSizeKey = 1u << 2,
};
using ResourceKeys = unsigned;

// Each value is absent when it was not asked for or the file system has none (a folder has no
// file size).
struct URLResourceValues {
    std::optional<bool> isSymbolicLink;
    std::optional<bool> isDirectory;
    std::optional<std::int64_t> fileSize;
};

enum DirectoryEnumerationOptions : unsigned {
    SkipsSubdirectoryDescendants = 1u << 0,
    SkipsPackageDescendants = 1u << 1,
    SkipsHiddenFiles = 1u << 2,
    // Fails instead of listing the target when the path itself is a symbolic link.
    DoesNotFollowLinkAtPath = 1u << 8,
};

class DirectoryListing {
public:
    // `values` is null when the entry's values could not be read (it vanished, say).
    using Visitor = void (*)(void* context, std::string_view name, const URLResourceValues* values);

    // Lists the folder's own entries (hidden ones too, "." and ".." never), in the order the
    // file system gives them. Returns 0, or the errno of a folder that cannot be listed.
    static int forEachEntry(const std::string& path, ResourceKeys keys, unsigned options,
                            Visitor visitor, void* context);

    // The same for a folder already open (the descriptor stays open).
    static int forEachEntryAt(int folderFd, ResourceKeys keys, unsigned options, Visitor visitor, void* context);

    template <class F>
    static int forEachAt(int folderFd, ResourceKeys keys, unsigned options, F&& visit) {
        return forEachEntryAt(
            folderFd, keys, options,
            [](void* context, std::string_view name, const URLResourceValues* values) {
                (*static_cast<F*>(context))(name, values);
            },
            &visit);
    }

    template <class F>
    static int forEach(const std::string& path, ResourceKeys keys, unsigned options, F&& visit) {
        return forEachEntry(
            path, keys, options,
            [](void* context, std::string_view name, const URLResourceValues* values) {
                (*static_cast<F*>(context))(name, values);
            },
            &visit);
    }

    struct Entry {
        std::string name;
        std::optional<URLResourceValues> values;  // none when the read failed
    };
    static Result<std::vector<Entry>> contentsOfDirectory(const std::string& path, ResourceKeys keys,
                                                          unsigned options = SkipsSubdirectoryDescendants);

    // The values of one path itself (a link is not followed); none when it cannot be read.
    static std::optional<URLResourceValues> resourceValues(const std::string& path, ResourceKeys keys);
};

}  // namespace foundation
