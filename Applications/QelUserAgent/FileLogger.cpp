#include "FileLogger.h"

#include "Foundation/FileManager.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/StringUtilities.h"
#include "Foundation/Values.h"
#include "MacroConstantsProvider.h"

using namespace foundation;

namespace {
std::mutex gMutex;
std::atomic<bool> gDecided{false};
std::shared_ptr<FileLogger> gShared;
URLPtr gLogFileURL;

URLPtr computeLogFileURL() {
    auto support = FileManager::defaultManager().URLsForDirectory(SearchPathDirectory::ApplicationSupportDirectory, LocalDomainMask);
    auto base = support.empty() ? URL::fileURLWithPath("/Library/Application Support", true) : support.front();
    return base->URLByAppendingPathComponent(MacroConstantsProvider::commonUniquePrefix() + "/", true)
        ->URLByAppendingPathComponent("log")
        ->URLByAppendingPathComponent(ProcessInfo::processName())
        ->URLByAppendingPathExtension("log");
}
}  // namespace

URLPtr FileLogger::logFileURL() {
    std::lock_guard lock(gMutex);
    if (!gLogFileURL) gLogFileURL = computeLogFileURL();
    return gLogFileURL;
}

std::shared_ptr<FileLogger> FileLogger::init(const URL& fileURL) {
    auto handle = FileHandle::forUpdating(fileURL);
    if (!handle) return nullptr;
    if (!handle.value()->seekToEnd()) return nullptr;
    return std::make_shared<FileLogger>(handle.value());
}

std::shared_ptr<FileLogger> FileLogger::sharedLogger() {
    if (gDecided.load(std::memory_order_acquire)) return gShared;
    auto url = logFileURL();
    std::lock_guard lock(gMutex);
    if (!gDecided.load(std::memory_order_relaxed)) {
        bool isDirectory = false;
        if (FileManager::defaultManager().fileExistsAtPath(url->path(), &isDirectory) && !isDirectory) gShared = init(*url);
        gDecided.store(true, std::memory_order_release);
    }
    return gShared;
}

void FileLogger::resetSharedForTesting() {
    std::lock_guard lock(gMutex);
    gDecided.store(false, std::memory_order_release);
    gShared.reset();
    gLogFileURL.reset();
}

void FileLogger::log(const std::string& line) {
    auto offset = fileHandle->offset();
    if (offset && offset.value() > maxFileSize) fileHandle->truncate(0);
    // Invalid bytes from a format argument become U+FFFD rather than costing the line.
    fileHandle->write(validUTF8(Date::now()->description() + ": " + line + "\n"));
}
