#pragma once
// Input built to hurt the code check: property lists that exhaust a parser, and a library of the
// system's to copy where the system's rule no longer holds.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace hostile {

inline void putBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A binary property list of `count` arrays, array i holding `fanOut` references to array i+1;
// the last one is empty. (110,000, 1) is a 1 MB list nested 110,000 deep; (25, 2) a 142-byte
// list that expands to 2^24 values.
inline std::vector<std::uint8_t> chainOfArrays(std::uint64_t count, int fanOut) {
    const int refSize = count > 0xFFFF ? 4 : count > 0xFF ? 2 : 1;
    std::vector<std::uint8_t> bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t i = 0; i < count; ++i) {
        offsets.push_back(bytes.size());
        bool last = i + 1 == count;
        bytes.push_back(static_cast<std::uint8_t>(0xA0 | (last ? 0 : fanOut)));
        if (!last)
            for (int r = 0; r < fanOut; ++r) putBigEndian(bytes, i + 1, refSize);
    }
    std::uint64_t table = bytes.size();
    const int offsetSize = table > 0xFFFF ? 4 : table > 0xFF ? 2 : 1;
    for (auto o : offsets) putBigEndian(bytes, o, offsetSize);
    std::vector<std::uint8_t> trailer(6, 0);
    trailer.push_back(static_cast<std::uint8_t>(offsetSize));
    trailer.push_back(static_cast<std::uint8_t>(refSize));
    putBigEndian(trailer, count, 8);
    putBigEndian(trailer, 0, 8);
    putBigEndian(trailer, table, 8);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

// A binary property list of the given objects, each already encoded (marker and content, with
// one-byte references to other objects by their place in the list); the first is the top one.
inline std::vector<std::uint8_t> binaryList(const std::vector<std::vector<std::uint8_t>>& objects) {
    std::vector<std::uint8_t> bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(bytes.size());
        bytes.insert(bytes.end(), object.begin(), object.end());
    }
    const std::uint64_t table = bytes.size();
    for (auto o : offsets) putBigEndian(bytes, o, 2);
    std::vector<std::uint8_t> trailer{0, 0, 0, 0, 0, 0, 2, 1};
    putBigEndian(trailer, objects.size(), 8);
    putBigEndian(trailer, 0, 8);
    putBigEndian(trailer, table, 8);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

inline std::string nestedXML(std::size_t depth) {
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (std::size_t i = 0; i < depth; ++i) text += "<array>";
    for (std::size_t i = 0; i < depth; ++i) text += "</array>";
    return text + "</plist>";
}

// A system library mapped in this process (libm or libgcc_s), to copy somewhere unsigned.
inline std::string someSystemLibrary() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        auto at = line.find('/');
        if (at == std::string::npos) continue;
        std::string path = line.substr(at);
        if (path.find("/libm.so") != std::string::npos || path.find("/libgcc_s.so") != std::string::npos) return path;
    }
    return "";
}

}  // namespace hostile
