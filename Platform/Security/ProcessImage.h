#pragma once
// What a process's /proc files say about the code in it: its memory mappings (the maps or smaps
// format), which of their pages are private copies (pagemap) and its tracer (status).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace security {

struct Mapping {
    std::string range;  // "start-end" as the kernel prints it; also its name under map_files/
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string permissions;
    std::uint64_t offset = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;  // empty for anonymous memory; "[vdso]" and the like for the kernel's own
    // Private pages no longer the file's: from smaps, or counted in pagemap.
    std::uint64_t anonymousKilobytes = 0;

    bool executable() const { return permissions.size() >= 3 && permissions[2] == 'x'; }
    bool fileBacked() const { return inode != 0 && !path.empty() && path[0] == '/'; }
    bool deleted() const;
};

// Reads the maps or smaps format a line at a time, keeping only executable mappings.
class MappingReader {
public:
    // False when the line is not of the format (the caller refuses the whole process).
    [[nodiscard]] bool addLine(std::string_view line);
    // Every mapping seen, executable or not.
    std::size_t count() const { return count_; }
    const std::vector<Mapping>& executableMappings() const { return executable_; }
    std::vector<Mapping>& executableMappings() { return executable_; }

    static std::optional<Mapping> parseHeader(std::string_view line);

private:
    std::vector<Mapping> executable_;
    std::size_t count_ = 0;
    bool lastKept_ = false;
};

// Whether a pagemap entry is a page in memory or swapped out that is not the file's own (nor
// shared memory): for a file mapping, a private copy the process wrote to.
inline bool isPrivateCopy(std::uint64_t pagemapEntry) {
    constexpr std::uint64_t kPresent = 1ull << 63, kSwapped = 1ull << 62, kFilePage = 1ull << 61;
    return (pagemapEntry & (kPresent | kSwapped)) != 0 && (pagemapEntry & kFilePage) == 0;
}

// TracerPid of a status text: 0 when untraced, none when the text has no such line.
std::optional<pid_t> tracerOf(std::string_view status);

}  // namespace security
