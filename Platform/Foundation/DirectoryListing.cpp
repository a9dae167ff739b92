/*
 * Lists one folder with raw getdents64 calls into a large buffer, skipping "." and "..". Each
 * entry's resource values come from its directory type where that suffices, else from one statx
 * that never follows links. forEachEntry and forEachEntryAt call a visitor for each entry, and
 * Cursor yields entries one at a time from its own buffer. contentsOfDirectory collects entries
 * into a vector, and resourceValues reads a single path.
 */
#include "Foundation/DirectoryListing.h"

#include <cerrno>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Foundation/FileManager.h"

namespace foundation {
namespace {

// Only the asked keys are filled; a folder gets no size.
URLResourceValues valuesFromMode(unsigned mode, std::int64_t size, ResourceKeys keys) {
    URLResourceValues values;
    bool isLink = S_ISLNK(mode);
    bool isDirectory = S_ISDIR(mode);
    if (keys & IsSymbolicLinkKey) values.isSymbolicLink = isLink;
    if (keys & IsDirectoryKey) values.isDirectory = isDirectory;
    if ((keys & FileSizeKey) && !isDirectory) values.fileSize = size;
    return values;
}

bool statAt(int folder, const char* name, ResourceKeys keys, URLResourceValues& out) {
    struct statx sx;
    // The size is requested only when FileSizeKey is asked; statx reports which fields it actually
    // filled in stx_mask.
    unsigned mask = STATX_TYPE | ((keys & FileSizeKey) ? STATX_SIZE : 0u);
    // AT_NO_AUTOMOUNT does not trigger an automount; AT_STATX_DONT_SYNC accepts cached attributes
    // on network file systems.
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, mask, &sx) != 0) return false;
    // Without a type there is nothing to report, so the read counts as failed.
    if (!(sx.stx_mask & STATX_TYPE)) return false;
    out = valuesFromMode(sx.stx_mode, static_cast<std::int64_t>(sx.stx_size), keys);
    // A size the file system did not supply becomes none rather than a stale number.
    if ((keys & FileSizeKey) && !(sx.stx_mask & STATX_SIZE)) out.fileSize.reset();
    return true;
}

// The values of one listed entry: its type alone answers where it can; else one statx.
bool entryValues(int folderFd, unsigned char type, const char* name, ResourceKeys keys, URLResourceValues& values) {
    switch (type) {
        case DT_DIR:
            // A folder has no file size, so its type alone answers every key.
            values = valuesFromMode(S_IFDIR, 0, keys);
            return true;
        case DT_LNK:
        case DT_REG:
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK:
            // A size needs the inode, so only then does statx run.
            if (keys & FileSizeKey) return statAt(folderFd, name, keys, values);
            // Without a size, any non-link type reduces to neither link nor folder, which is all
            // the keys record.
            values = valuesFromMode(type == DT_LNK ? S_IFLNK : S_IFREG, 0, keys);
            return true;
        // DT_UNKNOWN, reported by some file systems, always costs a statx.
        default: return statAt(folderFd, name, keys, values);
    }
}

bool isDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

}  // namespace

int DirectoryListing::forEachEntry(const std::string& path, ResourceKeys keys, unsigned options, Visitor visitor,
                                   void* context) {
    // An empty path names nothing (not the working folder).
    if (path.empty()) return ENOENT;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (options & DoesNotFollowLinkAtPath) flags |= O_NOFOLLOW;
    FileDescriptor folder(::open(path.c_str(), flags));
    // Results are errno values, 0 for success; with O_NOFOLLOW a link fails with ELOOP and is
    // reported as ENOTDIR.
    if (folder.get() < 0) return errno == ELOOP ? ENOTDIR : errno;
    return forEachEntryAt(folder.get(), keys, options, visitor, context);
}

int DirectoryListing::forEachEntryAt(int folderFd, ResourceKeys keys, unsigned options, Visitor visitor,
                                     void* context) {
    // One buffer per thread, large enough that a big folder takes few calls; a listing started
    // from inside a visitor gets one of its own.
    constexpr std::size_t kBufferSize = 64 * 1024;
    // alignas(8) keeps the dirent64 records aligned inside the buffer.
    alignas(8) thread_local char threadBuffer[kBufferSize];
    thread_local bool threadBufferInUse = false;
    std::unique_ptr<char[]> ownBuffer;
    char* buffer = threadBuffer;
    // The thread buffer is busy only when this call runs inside another listing's visitor, so it
    // takes a heap buffer instead.
    if (threadBufferInUse) {
        ownBuffer = std::make_unique<char[]>(kBufferSize);
        buffer = ownBuffer.get();
    } else {
        threadBufferInUse = true;
    }
    // Clears the in-use flag on every return path, but only for the call that claimed the buffer.
    struct Release {
        bool owns;
        ~Release() {
            if (owns) threadBufferInUse = false;
        }
    } release{buffer == threadBuffer};
    for (;;) {
        // EINTR retries; any other failure returns its errno.
        long n = ::syscall(SYS_getdents64, folderFd, buffer, kBufferSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A read of zero bytes means the folder is finished.
        if (n == 0) return 0;
        for (long offset = 0; offset < n;) {
            auto* entry = reinterpret_cast<dirent64*>(buffer + offset);
            // The offset moves before any skip, so continue always reaches the next record.
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (isDotOrDotDot(name)) continue;
            if ((options & SkipsHiddenFiles) && name[0] == '.') continue;

            URLResourceValues values;
            const bool read = entryValues(folderFd, entry->d_type, name, keys, values);
            // The values pointer is null when they could not be read, and it is valid only during
            // this visitor call.
            visitor(context, std::string_view(name), read ? &values : nullptr);
        }
    }
}

DirectoryListing::Cursor::Cursor(int folderFd, ResourceKeys keys, unsigned options)
    : fd_(folderFd), keys_(keys), options_(options), buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

DirectoryListing::Cursor::~Cursor() = default;

// Name and values point into buffer_ and values_, so they hold only until the next call.
bool DirectoryListing::Cursor::next(std::string_view& name, const URLResourceValues*& values) {
    for (;;) {
        while (offset_ < filled_) {
            auto* entry = reinterpret_cast<dirent64*>(buffer_.get() + offset_);
            offset_ += entry->d_reclen;
            const char* entryName = entry->d_name;
            if (isDotOrDotDot(entryName)) continue;
            if ((options_ & SkipsHiddenFiles) && entryName[0] == '.') continue;
            name = entryName;
            values = entryValues(fd_, entry->d_type, entryName, keys_, values_) ? &values_ : nullptr;
            return true;
        }
        // After the end or an error, later calls return false without another system call; error_
        // keeps the errno.
        if (ended_) return false;
        long n = ::syscall(SYS_getdents64, fd_, buffer_.get(), kBufferSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            ended_ = true;
            return false;
        }
        if (n == 0) {
            ended_ = true;
            return false;
        }
        filled_ = static_cast<std::size_t>(n);
        offset_ = 0;
    }
}

Result<std::vector<DirectoryListing::Entry>> DirectoryListing::contentsOfDirectory(const std::string& path,
                                                                                   ResourceKeys keys,
                                                                                   unsigned options) {
    std::vector<Entry> entries;
    int error = forEach(path, keys, options, [&](std::string_view name, const URLResourceValues* values) {
        Entry entry{std::string(name), std::nullopt};
        if (values) entry.values = *values;
        entries.push_back(std::move(entry));
    });
    // On failure the partial entries are dropped and the errno becomes a file error for path.
    if (error != 0) return Error::fileError(error, path, false);
    return entries;
}

std::optional<URLResourceValues> DirectoryListing::resourceValues(const std::string& path, ResourceKeys keys) {
    URLResourceValues values;
    // An empty path is rejected; a relative path resolves against the working folder, and a link
    // reports itself.
    if (path.empty() || !statAt(AT_FDCWD, path.c_str(), keys, values)) return std::nullopt;
    return values;
}

}  // namespace foundation
