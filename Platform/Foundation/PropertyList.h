#pragma once
// Property lists over libplist: reads binary and XML lists into value objects (immutable arrays
// and dictionaries, so a caller never changes what it read), writes binary or XML.
// Keyed-archive UIDs read as the dictionary {"CF$UID": n}, the platform's XML form of them.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/URL.h"
#include "Foundation/Values.h"

namespace foundation {

// Bounds every property-list parse is held to. Nodes count each value as often as it is used
// (a binary list may share one value from many places, and the parser copies it each time).
struct PropertyListLimits {
    std::size_t maxBytes = std::numeric_limits<std::uint32_t>::max();
    std::size_t maxNodes = 1'000'000;
    std::size_t maxDepth = 512;
};

// A libplist node tree; freed without recursing once per level, so a deep tree cannot overflow
// the stack on its way out either.
struct PropertyListNodeFree {
    void operator()(void* node) const;
};
using PropertyListNode = std::unique_ptr<void, PropertyListNodeFree>;

class PropertyList {
public:
    enum class Format { Binary, XML };
    // Nesting deeper than this is refused as corrupt.
    static constexpr int kMaxDepth = 512;

    // The one way into libplist's readers for every property list the system parses: input over
    // the limits is refused before the parser sees it (binary) or before anything walks the
    // result (XML, whose parser does not recurse). None, with the reason in `why`, when refused.
    static PropertyListNode parse(const void* bytes, std::size_t length, const PropertyListLimits& limits,
                                  std::string& why, Format* format = nullptr, bool binaryOnly = false);

    static Result<ObjectPtr> read(const std::vector<std::uint8_t>& bytes, Format* format = nullptr);
    static Result<ObjectPtr> read(const void* bytes, std::size_t length, Format* format = nullptr);
    static Result<ObjectPtr> readFile(const URL& url, Format* format = nullptr);
    // Texts, numbers, Booleans, data, dates, arrays and text-keyed dictionaries; anything else
    // (null included) is refused.
    static Result<std::vector<std::uint8_t>> write(const ObjectPtr& object, Format format);
};

}  // namespace foundation
