#pragma once
// One folder's entries with their resource values, read in one pass: getdents64 on a folder
// descriptor and, where the entry type alone does not answer, statx relative to that descriptor.
// No entry costs a path lookup, and links are never followed. Paths here are file-system paths.

#include <cstdint>
#include <memory>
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
    static int forEachEntry(const std::string& path, ResourceKeys keys, unsigned options, Visitor visitor,
                            void* context);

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

    // The entries of a folder already open one at a time, with the same values as forEachEntryAt,
    // read a small buffer at a time: a walk can keep one per level of its path and go down from
    // the middle of a folder, whatever the size of the folder. The descriptor stays the caller's.
    class Cursor {
    public:
        Cursor(int folderFd, ResourceKeys keys, unsigned options);
        ~Cursor();
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;
        // The next entry (valid until the next call; `values` null when they could not be
        // read); false at the end or when reading failed (then error() is the errno).
        bool next(std::string_view& name, const URLResourceValues*& values);
        int error() const { return error_; }
        int fd() const { return fd_; }

    private:
        static constexpr std::size_t kBufferSize = 8 * 1024;
        int fd_;
        ResourceKeys keys_;
        unsigned options_;
        std::unique_ptr<char[]> buffer_;
        std::size_t filled_ = 0;
        std::size_t offset_ = 0;
        URLResourceValues values_;
        int error_ = 0;
        bool ended_ = false;
    };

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
