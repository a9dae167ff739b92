#pragma once
// The log-file sink: "<local support folder>/log/<process name>.log". It exists only when that
// file is there at the process's first log call; the file is never created here. Lines go to
// the open handle, so a file removed while the program runs keeps receiving them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Foundation/FileHandle.h"
#include "Foundation/URL.h"
#include "Logger.h"

class FileLogger : public Logger {
public:
    static std::shared_ptr<FileLogger> sharedLogger();
    // Runs on the logging queue: empties the file once its offset passed maxFileSize, then
    // appends "<date>: <line>\n".
    void log(const std::string& line) override;

    static constexpr std::uint64_t maxFileSize = 52428800;
    static foundation::URLPtr logFileURL();

    // Tests only, with no log call in flight: forget the once-per-process decision (and the file
    // location) so that the next call decides again.
    static void resetSharedForTesting();

    explicit FileLogger(foundation::FileHandlePtr handle) : fileHandle(std::move(handle)) {}

private:
    // Opens the file for updating and moves to its end; none when it cannot be opened.
    static std::shared_ptr<FileLogger> init(const foundation::URL& fileURL);

    foundation::FileHandlePtr fileHandle;
};
