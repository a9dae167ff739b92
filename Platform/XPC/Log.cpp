#include "XPC/Log.h"

#include <cstdio>
#include <mutex>

namespace xpc {
namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& logHandler() {
    static std::function<void(const std::string&)> h;
    return h;
}
}  // namespace

void log(const std::string& message) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(logMutex());
        handler = logHandler();
    }
    if (handler) {
        handler(message);
        return;
    }
    std::fprintf(stderr, "xpc: %s\n", message.c_str());
}

void setLogHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(logMutex());
    logHandler() = std::move(handler);
}

}  // namespace xpc
