/*
 * Stores an unsigned 64-bit value under a key as a number object, and reads it back as 0 when no
 * number comes out.
 */
#include "NSCoder+IntegerAdditions.h"

#include "Foundation/Values.h"

using namespace foundation;

void encodeUInt64(Coder& coder, std::uint64_t value, std::string_view key) {
    coder.encodeObject(Number::make(value), key);
}

std::uint64_t decodeUInt64ForKey(Coder& coder, std::string_view key) {
    auto number = coder.decodeObjectOfClass<Number>(key);
    return number ? number->uint64Value() : 0;
}
