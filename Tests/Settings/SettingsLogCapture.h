/*
 * Replaces ConsoleLogger::shared with a sink that appends each line under a mutex. lines() and the
 * destructor flush MLog first, so queued lines arrive before they are read or before the sink is
 * detached. Because the destructor resets shared to null, only one capture should be alive at a
 * time.
 */
#pragma once
// Collects the log lines written while it exists (through the console sink).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "MLog.h"

class SettingsLogCapture {
public:
    SettingsLogCapture() : sink_(std::make_shared<Sink>()) { ConsoleLogger::shared = sink_; }
    ~SettingsLogCapture() {
        MLogFlushForTesting();
        ConsoleLogger::shared = nullptr;
    }
    std::vector<std::string> lines() const {
        MLogFlushForTesting();
        std::lock_guard lock(sink_->mutex);
        return sink_->lines;
    }

private:
    struct Sink : ConsoleLogger {
        void log(const std::string& line) override {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Sink> sink_;
};
