#pragma once
// A look at the shape of a binary property list before it is parsed. The parser recurses once per
// level and copies a shared value at every place that uses it, so a small hostile file could
// overflow the stack or expand without bound; this walk finds both without recursing. It also
// refuses a dictionary key that holds a NUL, on which the parser's key readers abort.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace foundation {

class PropertyListShape {
public:
    // None when the list is sound and within bounds; otherwise what is wrong with it.
    // maxNodes counts every value as often as it is used; maxDepth counts nested containers.
    static std::optional<std::string> checkBinary(const std::uint8_t* data, std::size_t size, std::size_t maxNodes,
                                                  std::size_t maxDepth);
};

}  // namespace foundation
