#pragma once
// Keyed encoders and decoders for value records: integers under text keys. A missing key or a
// value of another type is a decoding error, never a default.

#include <cstdint>
#include <string>

#include "Foundation/Error.h"

class KeyedEncoder {
public:
    virtual ~KeyedEncoder() = default;
    // nullptr on success.
    [[nodiscard]] virtual foundation::ErrorPtr encode(std::int64_t value, const std::string& key) = 0;
};

class KeyedDecoder {
public:
    virtual ~KeyedDecoder() = default;
    virtual foundation::Result<std::int64_t> decodeInt64(const std::string& key) = 0;
};
