#include "Foundation/PropertyListShape.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace foundation {

namespace {
std::uint64_t bigEndian(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

struct Frame {
    std::uint64_t index;
    std::uint64_t refs;  // position of the first reference
    std::uint64_t count;  // references in all
    std::uint64_t keys = 0;  // the first `keys` references are a dictionary's keys
    std::uint64_t next = 0;  // next reference to visit
    std::uint64_t nodes = 1;
};
}  // namespace

std::optional<std::string> PropertyListShape::checkBinary(const std::uint8_t* data, std::size_t size,
                                                          std::size_t maxNodes, std::size_t maxDepth) {
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (size < kHeader + kTrailer || std::memcmp(data, "bplist00", kHeader) != 0) return "not a binary property list";
    const std::uint8_t* trailer = data + size - kTrailer;
    const std::size_t offsetSize = trailer[6], refSize = trailer[7];
    const std::uint64_t objectCount = bigEndian(trailer + 8, 8);
    const std::uint64_t topObject = bigEndian(trailer + 16, 8);
    const std::uint64_t tableStart = bigEndian(trailer + 24, 8);
    const std::uint64_t objectsEnd = size - kTrailer;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return "bad trailer";
    if (objectCount == 0 || topObject >= objectCount) return "bad trailer";
    if (tableStart < kHeader || tableStart > objectsEnd) return "bad offset table";
    if (objectCount > (objectsEnd - tableStart) / offsetSize) return "bad offset table";
    if (objectCount > maxNodes) return "too many objects";

    auto offsetOf = [&](std::uint64_t i) { return bigEndian(data + tableStart + i * offsetSize, offsetSize); };
    // Where the object at `index` starts; false when it is not among the objects.
    auto startOf = [&](std::uint64_t index, std::uint64_t& at) {
        at = offsetOf(index);
        return at >= kHeader && at < tableStart;
    };
    // The count of the object at `at` (entries, characters) and where its content starts; false
    // for a broken one. Only for kinds whose marker holds a count.
    auto countOf = [&](std::uint64_t at, std::uint64_t& count, std::uint64_t& p) -> bool {
        count = data[at] & 0x0F;
        p = at + 1;
        if (count == 0x0F) {
            if (p >= tableStart || (data[p] >> 4) != 0x1) return false;
            std::size_t n = std::size_t{1} << (data[p] & 0x0F);
            if (n > 8 || p + 1 + n > tableStart) return false;
            count = bigEndian(data + p + 1, n);
            p += 1 + n;
        }
        return true;
    };
    // Fills a frame for a container; false for a broken one. Scalars get no references.
    auto open = [&](std::uint64_t index, Frame& f) -> bool {
        f = Frame{index, 0, 0};
        std::uint64_t at = 0, count = 0, p = 0;
        if (!startOf(index, at)) return false;
        const std::uint8_t kind = data[at] >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) return true;
        if (!countOf(at, count, p)) return false;
        std::uint64_t perEntry = kind == 0xD ? 2 : 1;
        if (count > (tableStart - p) / refSize / perEntry) return false;
        f.refs = p;
        f.count = count * perEntry;
        if (kind == 0xD) f.keys = count;
        return true;
    };
    // The parser's key reader aborts the process on a UTF-16 key that holds a NUL and cuts an
    // ASCII one short; no caller could name either.
    auto keyHoldsNul = [&](std::uint64_t index) {
        std::uint64_t at = 0, count = 0, p = 0;
        if (!startOf(index, at)) return false;
        const std::uint8_t kind = data[at] >> 4;
        // Another kind of key, or a broken one, the parser refuses itself.
        if ((kind != 0x5 && kind != 0x6) || !countOf(at, count, p)) return false;
        const std::uint64_t width = kind == 0x5 ? 1 : 2;
        if (count > (tableStart - p) / width) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* unit = data + p + i * width;
            if (unit[0] == 0 && (width == 1 || unit[1] == 0)) return true;
        }
        return false;
    };

    enum : std::uint8_t { kNew, kOpen, kDone };
    std::vector<std::uint8_t> state(objectCount, kNew);
    std::vector<std::uint64_t> nodes(objectCount, 0);
    std::vector<bool> keyChecked(objectCount, false);
    std::vector<Frame> stack;
    Frame f;
    if (!open(topObject, f)) return "bad object";
    state[topObject] = kOpen;
    stack.push_back(f);
    const std::uint64_t cap = static_cast<std::uint64_t>(maxNodes) + 1;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.count) {
            state[top.index] = kDone;
            nodes[top.index] = top.nodes;
            std::uint64_t done = top.nodes;
            stack.pop_back();
            if (!stack.empty()) stack.back().nodes = std::min(cap, stack.back().nodes + done);
            continue;
        }
        std::uint64_t child = bigEndian(data + top.refs + top.next * refSize, refSize);
        const bool isKey = top.next < top.keys;
        ++top.next;
        if (child >= objectCount) return "reference out of range";
        if (isKey && !keyChecked[child]) {
            if (keyHoldsNul(child)) return "a dictionary key holds a NUL character";
            keyChecked[child] = true;
        }
        if (state[child] == kOpen) return "reference cycle";
        if (state[child] == kDone) {
            top.nodes = std::min(cap, top.nodes + nodes[child]);
            if (top.nodes >= cap) return "too many objects";
            continue;
        }
        if (stack.size() >= maxDepth) return "nested too deeply";
        Frame next;
        if (!open(child, next)) return "bad object";
        state[child] = kOpen;
        stack.push_back(next);
    }
    if (nodes[topObject] >= cap) return "too many objects";
    return std::nullopt;
}

}  // namespace foundation
