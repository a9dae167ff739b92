#pragma once
// An open file. The handle owns its descriptor and closes it when it goes away; writing goes on
// through the descriptor after the file's name is removed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/URL.h"

namespace foundation {

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Opens an existing file for reading and writing; none when it cannot be opened (a folder
    // cannot).
    static Result<std::shared_ptr<FileHandle>> forUpdating(const URL& url);
    static Result<std::shared_ptr<FileHandle>> forReading(const URL& url);
    static Result<std::shared_ptr<FileHandle>> forWriting(const URL& url);

    int fileDescriptor() const { return fd_; }
    Result<std::uint64_t> offset() const;
    Result<std::uint64_t> seekToEnd();
    [[nodiscard]] ErrorPtr seek(std::uint64_t offset);
    // Sets the file's length; the offset moves to it.
    [[nodiscard]] ErrorPtr truncate(std::uint64_t length);
    // Writes all the bytes at the current offset.
    [[nodiscard]] ErrorPtr write(const void* bytes, std::size_t length);
    [[nodiscard]] ErrorPtr write(std::string_view text) { return write(text.data(), text.size()); }
    [[nodiscard]] ErrorPtr write(const std::vector<std::uint8_t>& data) { return write(data.data(), data.size()); }
    Result<std::vector<std::uint8_t>> readToEnd();
    [[nodiscard]] ErrorPtr synchronize();
    void close();

private:
    static Result<std::shared_ptr<FileHandle>> open(const URL& url, int flags, bool writing);
    int fd_ = -1;
    std::string path_;
};

using FileHandlePtr = std::shared_ptr<FileHandle>;

}  // namespace foundation
