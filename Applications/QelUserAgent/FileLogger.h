#pragma once
// The log-file sink: "<local support folder>/log/<process name>.log". It exists only when that
// file is there at the process's first log call; the file is never created here. Lines go to
// the open handle, so a file removed while the program runs keeps receiving them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "Foundation/FileHandle.h"
#include "Foundation/URL.h"
#include "Logger.h"

class FileLogger : public Logger {
public:
    static std::shared_ptr<FileLogger> sharedLogger();
    // The same instance without a reference of its own, to compare with one already held.
    static FileLogger* sharedLoggerPointer();
    // Run on the logging queue: before each record, empty the file once its offset passed
    // maxFileSize; then append "<date>: <line>\n". A batch of lines goes out in one write.
    void log(const std::string& line) override;
    void logLines(std::span<const std::string_view> lines) override;

    static constexpr std::uint64_t maxFileSize = 52428800;
    static foundation::URLPtr logFileURL();

    // Tests only, with no log call in flight: forget the once-per-process decision (and the file
    // location) so that the next call decides again.
    static void resetSharedForTesting();

    explicit FileLogger(foundation::FileHandlePtr handle);

private:
    // Opens the file for updating and moves to its end; none when nothing is there, and none,
    // said once on standard error, when it is a link, not a regular file, not this user's own
    // (root's, for root), writable by others, or has other names. The descriptor is the only
    // way to the file from then on: emptying it never goes by the path.
    static std::shared_ptr<FileLogger> init(const foundation::URL& fileURL);

    void append(std::string_view line);
    void flush();

    foundation::FileHandlePtr fileHandle;
    // This instance is the file's only writer, so it keeps the offset it wrote to rather than
    // asking the kernel for each record; it asks again only after a failed write.
    std::uint64_t offset_ = 0;
    std::string records_;  // built, not yet written; they go at offset_
    // The date's description changes once a second: "<date>: " is kept for the current second.
    std::int64_t dateSecond_ = -1;
    std::string datePrefix_;
};
