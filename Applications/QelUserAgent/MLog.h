#pragma once
// MLog: the one logging call of both programs.
//
//   MLog(value, "setup()");                                       // value form
//   MLogF("setup()", "Can't remove socket file: %@", error);      // format form
//
// The second argument of MLog and the first of MLogF is the function text as the log line shows
// it ("setup()", "remove(filesURLs:)"; top-level code passes "QelNotificationCenter" or
// "QelDaemon"). The macros add __FILE__ and __LINE__. The line is
//   "<Main> File.cpp setup()[42]: message"   ("<BG>" off the main thread)
// The value form evaluates its message first and writes its debug form (a text in quotes, with
// escapes); the format form writes the formatted text ("%@" takes objects or texts; see
// foundation::format). The line is built on the calling thread and written on the serial logging
// queue "com.jx.qel.Logger.loggingQueue"; the caller never waits for the file. Without a sink
// (no log file at the first call) the line is dropped.
// Every record is one line: line breaks and other control characters in any of the line's texts
// (arguments, error descriptions, file and function texts) are written as escapes, \n \r \t \0
// and \u{hex} as in the debug form, so a text cannot forge a record of its own.
// MLOG and MLOGF are the same macros.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Foundation/StringUtilities.h"
#include "Foundation/Values.h"

#define MLog(value, function) ::MLogValue((value), __FILE__, function, __LINE__)
#define MLogF(function, ...) ::MLogFormat(__FILE__, function, __LINE__, __VA_ARGS__)
#define MLOG MLog
#define MLOGF MLogF

namespace dispatch {
class Queue;
}

// The debug form of a message value.
std::string MLogDebugForm(std::string_view text);
std::string MLogDebugForm(const foundation::ObjectPtr& object);  // a text object as a text; "nil" for none
inline std::string MLogDebugForm(const std::string& text) { return MLogDebugForm(std::string_view(text)); }
inline std::string MLogDebugForm(const char* text) { return text ? MLogDebugForm(std::string_view(text)) : "nil"; }
inline std::string MLogDebugForm(bool value) { return value ? "true" : "false"; }
template <class T>
requires std::is_arithmetic_v<T> std::string MLogDebugForm(T value) {
    return foundation::format(std::is_floating_point_v<T> ? "%g" : "%lld", value);
}
template <class T>
requires std::is_base_of_v<foundation::Object, T> std::string MLogDebugForm(const std::shared_ptr<T>& object) {
    return MLogDebugForm(foundation::ObjectPtr(object));
}
template <class T>
std::string MLogDebugForm(const std::optional<T>& value) {
    return value ? "Optional(" + MLogDebugForm(*value) + ")" : "nil";
}

// "<Main> file function[line]: " for the calling thread.
std::string MLogPrefix(const char* file, const char* function, int line);
// The file name of a caller's path: its last component read as a URL string; "Unknown file"
// when the path is not a valid URL string or has no last component.
std::string MLogFileName(const char* file);
// The text with line breaks and control characters (C0, DEL, C1, U+2028, U+2029) escaped.
std::string MLogOneLine(std::string_view text);
// Hands a finished line (escaped to one line) to the first available sink on the logging queue.
void MLogOutput(std::string line);
// Builds "<prefix><message>" on the calling thread and hands it on.
void MLogEmit(const char* file, const char* function, int line, std::string_view message);
// The same with the debug form of a text as the message.
void MLogEmitText(const char* file, const char* function, int line, std::string_view text);
// The serial queue that all sinks run on (made on first use).
const std::shared_ptr<dispatch::Queue>& loggingQueue();

// The message is an argument, so it is evaluated before anything of the line is built.
template <class T>
void MLogValue(const T& message, const char* file, const char* function, int line) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                  (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>)) {
        MLogEmitText(file, function, line, std::string_view(message));
    } else {
        std::string text = MLogDebugForm(message);
        MLogEmit(file, function, line, text);
    }
}

void MLogFormatv(const char* file, const char* function, int line, std::string_view format,
                 const std::vector<foundation::FormatArgument>& args);
template <class... Args>
void MLogFormat(const char* file, const char* function, int line, std::string_view format, const Args&... args) {
    // Made in place: a braced list would copy every argument (and every text) once more.
    std::vector<foundation::FormatArgument> list;
    list.reserve(sizeof...(Args));
    (list.emplace_back(args), ...);
    MLogFormatv(file, function, line, format, list);
}

// Waits until every line handed on so far has gone through its sink: for a program about to end.
void MLogFlush();
// Tests only: the same.
void MLogFlushForTesting();
