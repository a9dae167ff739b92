#pragma once
// The link's own log lines (refused peers, bad frames, unusable service folders). They go to
// standard error unless a handler is installed.

#include <functional>
#include <string>

namespace xpc {

void log(const std::string& message);
// Tests: receives every line instead of standard error; an empty handler restores the default.
void setLogHandler(std::function<void(const std::string&)> handler);

}  // namespace xpc
