#pragma once
// The link's own log lines (refused peers, bad frames, unusable service folders). Each goes to
// standard error (the system log) as one line, "xpc: " and the message with line breaks,
// control characters and backslashes escaped, so text a peer chose (a selector, a class
// name) cannot forge a line of its own.

#include <functional>
#include <string>
#include <string_view>

namespace xpc {

void log(const std::string& message);
// Tests: receives every line (already escaped) instead of standard error; an empty handler
// restores the default. Once it returns, the handler replaced is no longer running, so what it
// refers to may go. A handler must not call it.
void setLogHandler(std::function<void(const std::string&)> handler);

// `\` becomes `\\`; line feed, carriage return and tab become `\n`, `\r`, `\t`; any other byte
// below 0x20 and 0x7f becomes `\xNN`.
[[nodiscard]] std::string escapeForLog(std::string_view text);

}  // namespace xpc
