#pragma once
// How much this process has read, for tests that something was refused before it was read.

#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace e2e {

// Bytes this process has read so far, by every read call of every thread.
inline std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

}  // namespace e2e
