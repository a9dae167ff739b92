#pragma once
// Settings read from the environment: a value that cannot be read is told once, on standard
// error, with what is used instead ("NAME \"value\" is not <what it must be>; using <fallback>").

#include <string>

namespace appkit {

void reportUnreadableSetting(const char* name, const std::string& value, const std::string& expected,
                             const std::string& fallback);

}  // namespace appkit
