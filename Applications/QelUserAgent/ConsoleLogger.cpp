/*
 * Sends each piece through its own system-log call; a line that yields one piece is logged once,
 * with its line feed.
 */
#include "ConsoleLogger.h"

#include "Foundation/SystemLog.h"
#include "String+Chunks.h"

void ConsoleLogger::log(const std::string& line) {
    auto pieces = chunks(line, kSystemMaxMessageLength);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i + 1 == pieces.size()) foundation::NSLog("%@\n", pieces[i]);
        else foundation::NSLog("%@", pieces[i]);
    }
}
