#pragma once
// Unsigned 64-bit values in keyed archives, stored as number objects.

#include <cstdint>
#include <string_view>

#include "Foundation/Coder.h"

void encodeUInt64(foundation::Coder& coder, std::uint64_t value, std::string_view key);
// 0 when the key is missing; a value that is not a number fails the decoding.
std::uint64_t decodeUInt64ForKey(foundation::Coder& coder, std::string_view key);
