#include "XPC/Log.h"

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>

namespace xpc {
namespace {
// Held shared while a handler runs, so that setLogHandler() waits for the calls of the one it
// replaces.
std::shared_mutex& logMutex() {
    static std::shared_mutex m;
    return m;
}
std::function<void(const std::string&)>& logHandler() {
    static std::function<void(const std::string&)> h;
    return h;
}
}  // namespace

std::string escapeForLog(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

void log(const std::string& message) {
    std::string line = escapeForLog(message);
    {
        std::shared_lock lock(logMutex());
        if (const auto& handler = logHandler()) {
            handler(line);
            return;
        }
    }
    // One write per line, so lines of different threads never interleave.
    line.insert(0, "xpc: ");
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void setLogHandler(std::function<void(const std::string&)> handler) {
    {
        std::unique_lock lock(logMutex());
        logHandler().swap(handler);
    }
    // `handler` now holds the one replaced, released outside the lock.
}

}  // namespace xpc
