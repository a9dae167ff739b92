#pragma once
// Digests of code files, computed once per file identity. A file is known by its device, inode,
// size, modification and change times: any write or rename-over changes one of them.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "Security/SigningKey.h"

namespace security {

// Files larger than this are refused rather than hashed: no code file of ours comes near it,
// and hashing one that large would hold a check for seconds.
inline constexpr std::uint64_t kMaxCodeFileSize = 128ull << 20;

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since the epoch
    std::int64_t changed = 0;

    static FileStamp of(const struct stat& st);
    auto key() const { return std::tie(device, inode, size, modified, changed); }
    bool operator<(const FileStamp& other) const { return key() < other.key(); }
    bool operator==(const FileStamp& other) const { return key() == other.key(); }
};

class DigestCache {
public:
    static DigestCache& shared();

    // The SHA-256 of the open file `fd` whose status is `st`: from the cache when its stamp is
    // known, else read from the start (at most kMaxCodeFileSize bytes) and remembered. A file
    // that changes while it is read is an error, not a digest.
    foundation::Result<Bytes> digestOf(int fd, const struct stat& st, const std::string& pathForErrors);

    std::optional<Bytes> lookup(const FileStamp& stamp) const;
    void remember(const FileStamp& stamp, Bytes digest);
    std::size_t computations() const;
    void clear();
    // A file changed less than this long ago could change again within the same timestamp
    // tick, unseen; it is hashed every time until it has settled.
    void setSettleTime(std::chrono::nanoseconds settle);

    static constexpr std::size_t kMaxEntries = 4096;

private:
    mutable std::mutex mutex_;
    std::map<FileStamp, Bytes> digests_;
    std::size_t computations_ = 0;
    std::chrono::nanoseconds settle_ = std::chrono::seconds(2);
};

}  // namespace security
