#pragma once
// A log sink. Each sink type also has a type-level `sharedLogger()` that yields its shared
// instance or none; MLog takes the first sink, FileLogger before ConsoleLogger, that has one.

#include <string>

class Logger {
public:
    virtual ~Logger() = default;
    // Takes one finished line; runs on the logging queue.
    virtual void log(const std::string& line) = 0;
};
