#pragma once
// The system-log sink. Neither program sets its shared instance, so it never takes a line there.
// Its slot is defined with MLog (QelCommon); its code, which needs ICU to cut lines at character
// boundaries, is in QelShared, so that the daemon does not load ICU.

#include <cstddef>
#include <memory>

#include "Logger.h"

class ConsoleLogger : public Logger {
public:
    static std::shared_ptr<ConsoleLogger> shared;
    static std::shared_ptr<ConsoleLogger> sharedLogger() { return shared; }
    // Writes the line in pieces of at most kSystemMaxMessageLength characters; the last piece
    // ends with a line feed.
    void log(const std::string& line) override;
};

inline constexpr std::size_t kSystemMaxMessageLength = 1024;
