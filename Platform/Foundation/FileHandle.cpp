/*
 * Wraps one POSIX descriptor. The factories open an existing path, refuse a folder and return a
 * shared handle that remembers the platform path, so each later failure becomes a file error
 * naming it. Reads, writes, seek and truncate all act on the descriptor's single offset, so their
 * effect depends on the order they are called in.
 */
#include "Foundation/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace foundation {

FileHandle::~FileHandle() { close(); }

void FileHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second close, and the destructor after close, do nothing.
    fd_ = -1;
}

Result<std::shared_ptr<FileHandle>> FileHandle::open(const URL& url, int flags, bool writing) {
    std::string disk = url.fileSystemPath();
    // No factory passes O_CREAT, so a missing file fails with ENOENT; O_CLOEXEC keeps the
    // descriptor out of programs this process executes.
    int fd = ::open(disk.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return Error::fileError(errno, url.path(), writing);
    struct stat st {};
    // A folder opens read-only without error, so it is caught here; if fstat itself fails the
    // handle is still returned.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Error::fileError(EISDIR, url.path(), writing);
    }
    auto handle = std::make_shared<FileHandle>(fd);
    // The platform path, not the disk path, so errors name what the caller gave.
    handle->path_ = url.path();
    return handle;
}

Result<std::shared_ptr<FileHandle>> FileHandle::forUpdating(const URL& url) { return open(url, O_RDWR, true); }
Result<std::shared_ptr<FileHandle>> FileHandle::forReading(const URL& url) { return open(url, O_RDONLY, false); }
Result<std::shared_ptr<FileHandle>> FileHandle::forWriting(const URL& url) { return open(url, O_WRONLY, true); }

Result<std::uint64_t> FileHandle::offset() const {
    off_t off = ::lseek(fd_, 0, SEEK_CUR);
    // Offset queries report failures as read errors.
    if (off < 0) return Error::fileError(errno, path_, false);
    return static_cast<std::uint64_t>(off);
}

Result<std::uint64_t> FileHandle::seekToEnd() {
    off_t off = ::lseek(fd_, 0, SEEK_END);
    if (off < 0) return Error::fileError(errno, path_, false);
    return static_cast<std::uint64_t>(off);
}

ErrorPtr FileHandle::seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return Error::fileError(errno, path_, false);
    return nullptr;
}

ErrorPtr FileHandle::truncate(std::uint64_t length) {
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return Error::fileError(errno, path_, true);
    // Moving the offset to the new length makes the next write land right after the last byte
    // kept.
    return seek(length);
}

ErrorPtr FileHandle::write(const void* bytes, std::size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        // write may take fewer bytes than asked; the loop sends the rest, retrying when a signal
        // interrupts.
        ssize_t w = ::write(fd_, p, length);
        if (w < 0) {
            if (errno == EINTR) continue;
            return Error::fileError(errno, path_, true);
        }
        p += w;
        length -= static_cast<std::size_t>(w);
    }
    return nullptr;
}

Result<std::vector<std::uint8_t>> FileHandle::readToEnd() {
    std::vector<std::uint8_t> out;
    // Reads from the current offset, not the start, in 64 KiB pieces until read returns 0.
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fileError(errno, path_, false);
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

ErrorPtr FileHandle::synchronize() {
    // fsync failures count as write errors.
    if (::fsync(fd_) != 0) return Error::fileError(errno, path_, true);
    return nullptr;
}

}  // namespace foundation
