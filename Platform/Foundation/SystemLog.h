#pragma once
// The system log stand-in: standard error, one entry per call, prefixed like the platform's
// ("2026-12-16 05:28:56.123 Program[pid:tid] message"); a line feed ends each entry unless the
// message ends with one.

#include <string>
#include <string_view>

#include "Foundation/StringUtilities.h"

namespace foundation {

void NSLogv(std::string_view format, const std::vector<FormatArgument>& args);
template <class... Args>
void NSLog(std::string_view format, const Args&... args) {
    NSLogv(format, std::vector<FormatArgument>{FormatArgument(args)...});
}

}  // namespace foundation
