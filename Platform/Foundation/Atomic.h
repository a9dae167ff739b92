#pragma once
// Lock-free arithmetic on plain 64-bit integers that several threads share.

#include <cstdint>

namespace foundation {

// Adds `amount` to `*value` in one atomic step and returns the new value.
inline std::int64_t atomicAdd64(std::int64_t amount, std::int64_t* value) {
    return __atomic_add_fetch(value, amount, __ATOMIC_RELAXED);
}

// Reads a value that other threads change with atomicAdd64.
inline std::int64_t atomicLoad64(const std::int64_t* value) { return __atomic_load_n(value, __ATOMIC_RELAXED); }

}  // namespace foundation
