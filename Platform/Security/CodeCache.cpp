/*
 * Keeps SHA-256 digests of code files keyed by FileStamp, so an unchanged file is hashed once.
 * digestOf looks the stamp up; on a miss it hashes the descriptor from its start, uses a second
 * fstat to check that the stamp did not change during the read, and remembers the digest only once
 * the change time is at least the settle time old. One mutex guards the map, the counter and the
 * settle time.
 */
#include "Security/CodeCache.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "Security/SecurityError.h"

namespace security {

namespace {
std::int64_t nanoseconds(const struct timespec& t) {
    // Seconds and nanoseconds folded into one count: 2 s and 500 ns give 2000000500.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
}  // namespace

FileStamp FileStamp::of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

DigestCache& DigestCache::shared() {
    static DigestCache* cache = new DigestCache();  // outlives every thread that checks
    return *cache;
}

std::optional<Bytes> DigestCache::lookup(const FileStamp& stamp) const {
    std::lock_guard lock(mutex_);
    auto it = digests_.find(stamp);
    if (it == digests_.end()) return std::nullopt;
    return it->second;
}

void DigestCache::remember(const FileStamp& stamp, Bytes digest) {
    std::lock_guard lock(mutex_);
    // Many distinct files only cost hashing again, never unbounded memory.
    if (digests_.size() >= kMaxEntries) digests_.clear();
    digests_[stamp] = std::move(digest);
}

std::size_t DigestCache::computations() const {
    std::lock_guard lock(mutex_);
    return computations_;
}

void DigestCache::clear() {
    std::lock_guard lock(mutex_);
    digests_.clear();
}

void DigestCache::setSettleTime(std::chrono::nanoseconds settle) {
    std::lock_guard lock(mutex_);
    settle_ = settle;
}

foundation::Result<Bytes> DigestCache::digestOf(int fd, const struct stat& st, const std::string& pathForErrors) {
    FileStamp stamp = FileStamp::of(st);
    // The lock is not held while hashing, so two threads missing on the same stamp both hash the
    // file and both remember their result.
    if (auto known = lookup(stamp)) return *known;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxCodeFileSize)
        return makeError(SecurityErrorCode::FileUnsafe, "too large to check (" + std::to_string(st.st_size) +
                                                            " bytes, at most " + std::to_string(kMaxCodeFileSize) +
                                                            ")");
    // The descriptor may have been read before, so hashing must start at offset 0.
    if (::lseek(fd, 0, SEEK_SET) != 0) return foundation::Error::fileError(errno, pathForErrors, false);
    auto digest = sha256OfDescriptor(fd, pathForErrors, kMaxCodeFileSize);
    if (!digest) return digest;
    struct stat after {};
    if (::fstat(fd, &after) != 0) return foundation::Error::fileError(errno, pathForErrors, false);
    // Any difference in device, inode, size or times between before and after the read turns the
    // digest into an error.
    if (!(FileStamp::of(after) == stamp))
        return makeError(SecurityErrorCode::FileUnsafe, pathForErrors + " changed while it was read");
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bool settled;
    {
        std::lock_guard lock(mutex_);
        ++computations_;
        // computations_ counts digests actually computed and found stable, never cache hits. A
        // file whose change time is less than settle_ old is not remembered: with the 2 s default,
        // a file changed 1 s ago is hashed again on every call, and a change time in the future
        // counts as unsettled too.
        settled = nanoseconds(now) - stamp.changed >= settle_.count();
    }
    if (settled) remember(stamp, digest.value());
    return digest;
}

}  // namespace security
