#pragma once
// Turns one argument into the bytes of a frame and back: a keyed archive, decoded with the
// classes allowed for that argument (anything else refuses the message). The common values go a
// shorter way with the same outcome: short printable strings through the archive shape of their
// length, and values archived or decoded a moment ago on the same thread from what was kept.

#include <cstdint>
#include <vector>

#include "Foundation/Error.h"
#include "XPC/Protocol.h"

namespace xpc {

class ArgumentCodec {
public:
    [[nodiscard]] static foundation::Result<std::vector<std::uint8_t>> encode(const foundation::ObjectPtr& object);
    // A decoded "none" is a null object, not an error.
    [[nodiscard]] static foundation::Result<foundation::ObjectPtr> decode(const std::vector<std::uint8_t>& bytes,
                                                                          const ClassNameSet& allowed);
};

}  // namespace xpc
