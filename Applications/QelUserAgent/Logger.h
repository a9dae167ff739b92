#pragma once
// A log sink. Each sink type also has a type-level `sharedLogger()` that yields its shared
// instance or none; MLog takes the first sink, FileLogger before ConsoleLogger, that has one.

#include <span>
#include <string>
#include <string_view>

class Logger {
public:
    virtual ~Logger() = default;
    // Takes one finished line; runs on the logging queue.
    virtual void log(const std::string& line) = 0;
    // Lines that reached the logging queue together, in order; runs on the logging queue. A
    // sink that can write them in one go does so; otherwise each goes through log().
    virtual void logLines(std::span<const std::string_view> lines) {
        for (auto line : lines) log(std::string(line));
    }
};
