/*
 * Parses /proc maps and smaps text a line at a time, and finds TracerPid in a status text. addLine
 * tells a mapping header from an smaps detail line by its first character. Headers go through
 * parseHeader, and only executable mappings are kept. lastKept_ ties the detail lines after a kept
 * header to it, so its Anonymous figure lands on the right Mapping. Parsing moves string_view
 * cursors that takeNumber and takeChar advance only on success.
 */
#include "Security/ProcessImage.h"

#include <sys/sysmacros.h>

#include <charconv>

namespace security {

namespace {

// Parses hex or decimal digits at the front of `text` and drops them; false when there are none.
template <typename T>
bool takeNumber(std::string_view& text, T& out, int base) {
    // A value that overflows T gives result_out_of_range and counts as no number.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool takeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

bool takeSpaces(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] == ' ') ++n;
    text.remove_prefix(n);
    return n > 0;
}

}  // namespace

bool Mapping::deleted() const {
    static constexpr std::string_view kDeleted = " (deleted)";
    // For example, "/usr/bin/x (deleted)" ends with the suffix the kernel adds once the mapped
    // file has been unlinked.
    return path.size() >= kDeleted.size() && std::string_view(path).substr(path.size() - kDeleted.size()) == kDeleted;
}

std::optional<Mapping> MappingReader::parseHeader(std::string_view line) {
    Mapping m;
    std::string_view rest = line;
    std::uint64_t start = 0, end = 0;
    if (!takeNumber(rest, start, 16) || !takeChar(rest, '-') || !takeNumber(rest, end, 16) || end < start)
        return std::nullopt;
    // range keeps the exact text consumed so far, for example "7f00-7f10" from "7f00-7f10 r-xp
    // ...", because map_files/ names its entries by it.
    m.range = std::string(line.substr(0, line.size() - rest.size()));
    m.start = start;
    m.end = end;
    // The permissions field is exactly four characters, such as "r-xp".
    if (!takeSpaces(rest) || rest.size() < 4) return std::nullopt;
    m.permissions = std::string(rest.substr(0, 4));
    rest.remove_prefix(4);
    unsigned major = 0, minor = 0;
    std::uint64_t inode = 0;
    if (!takeSpaces(rest) || !takeNumber(rest, m.offset, 16) || !takeSpaces(rest) || !takeNumber(rest, major, 16) ||
        !takeChar(rest, ':') || !takeNumber(rest, minor, 16) || !takeSpaces(rest) || !takeNumber(rest, inode, 10))
        return std::nullopt;
    // Device major and minor are hex in this format; makedev joins them so the result compares
    // with st_dev.
    m.device = makedev(major, minor);
    m.inode = static_cast<ino_t>(inode);
    // After the inode comes either nothing or spaces and then the path. The path is kept whole,
    // including inner spaces and a " (deleted)" suffix.
    if (!rest.empty() && !takeSpaces(rest)) return std::nullopt;
    m.path = std::string(rest);
    return m;
}

bool MappingReader::addLine(std::string_view line) {
    if (line.empty()) return true;
    char first = line.front();
    // Headers begin with a lowercase hex digit of the start address, while smaps keys such as
    // "Rss:" begin with an uppercase letter.
    bool header = (first >= '0' && first <= '9') || (first >= 'a' && first <= 'f');
    if (!header) {
        // An smaps detail line, "Key:   value kB", of the mapping above.
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        // lastKept_ is true only right after a push, so executable_.back() is the mapping these
        // detail lines belong to.
        if (lastKept_ && line.substr(0, colon) == "Anonymous") {
            std::string_view value = line.substr(colon + 1);
            takeSpaces(value);
            // From a value such as "   12 kB" only the number is read; the unit that follows is
            // not checked.
            if (!takeNumber(value, executable_.back().anonymousKilobytes, 10)) return false;
        }
        return true;
    }
    auto mapping = parseHeader(line);
    if (!mapping) return false;
    ++count_;
    // Every header resets lastKept_, so the detail lines of a non-executable mapping are skipped.
    lastKept_ = mapping->executable();
    if (lastKept_) executable_.push_back(std::move(*mapping));
    return true;
}

std::optional<pid_t> tracerOf(std::string_view status) {
    static constexpr std::string_view kKey = "TracerPid:";
    std::size_t at = 0;
    while (at < status.size()) {
        auto end = status.find('\n', at);
        std::string_view line = status.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.substr(0, kKey.size()) == kKey) {
            line.remove_prefix(kKey.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            pid_t tracer = 0;
            // A TracerPid line without a number gives none, the same as a missing line.
            if (!takeNumber(line, tracer, 10)) return std::nullopt;
            return tracer;
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace security
