#pragma once
// SHA-256 of a block of bytes.

#include <cstdint>
#include <memory>
#include <vector>

#include "Foundation/Values.h"

namespace NSDataAdditions {

// A new 32-byte data object; empty input gives the digest of the empty message.
std::shared_ptr<foundation::Data> sha256(const foundation::Data& data);
std::vector<std::uint8_t> sha256(const std::vector<std::uint8_t>& bytes);

}  // namespace NSDataAdditions
