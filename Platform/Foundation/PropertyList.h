#pragma once
// Property lists over libplist: reads binary and XML lists into value objects (immutable arrays
// and dictionaries, so a caller never changes what it read), writes binary or XML.
// Keyed-archive UIDs read as the dictionary {"CF$UID": n}, the platform's XML form of them.

#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/URL.h"
#include "Foundation/Values.h"

namespace foundation {

class PropertyList {
public:
    enum class Format { Binary, XML };
    // Nesting deeper than this is refused as corrupt.
    static constexpr int kMaxDepth = 512;

    static Result<ObjectPtr> read(const std::vector<std::uint8_t>& bytes, Format* format = nullptr);
    static Result<ObjectPtr> read(const void* bytes, std::size_t length, Format* format = nullptr);
    static Result<ObjectPtr> readFile(const URL& url, Format* format = nullptr);
    // Texts, numbers, Booleans, data, dates, arrays and text-keyed dictionaries; anything else
    // (null included) is refused.
    static Result<std::vector<std::uint8_t>> write(const ObjectPtr& object, Format format);
};

}  // namespace foundation
