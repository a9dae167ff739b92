#include "FileLogger.h"

#include <time.h>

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
// A long batch is written in pieces of about this size.
constexpr std::size_t kMaxUnwritten = 1 << 20;

std::uint64_t kernelOffset(const FileHandle& handle, std::uint64_t otherwise) {
    auto offset = handle.offset();
    return offset ? offset.value() : otherwise;
}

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

FileLogger* FileLogger::sharedLoggerPointer() {
    if (gDecided.load(std::memory_order_acquire)) return gShared.get();
    return sharedLogger().get();  // decides; the instance lives on in gShared
}

void FileLogger::resetSharedForTesting() {
    std::lock_guard lock(gMutex);
    gDecided.store(false, std::memory_order_release);
    gShared.reset();
    gLogFileURL.reset();
}

FileLogger::FileLogger(FileHandlePtr handle) : fileHandle(std::move(handle)) {
    offset_ = kernelOffset(*fileHandle, 0);
}

void FileLogger::log(const std::string& line) {
    append(line);
    flush();
}

void FileLogger::logLines(std::span<const std::string_view> lines) {
    for (auto line : lines) append(line);
    flush();
}

void FileLogger::append(std::string_view line) {
    if (offset_ + records_.size() > maxFileSize) {
        flush();
        if (fileHandle->truncate(0)) offset_ = kernelOffset(*fileHandle, offset_);
        else offset_ = 0;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != dateSecond_) {
        dateSecond_ = now.tv_sec;
        datePrefix_ = Date::fromUnix(static_cast<double>(now.tv_sec))->description() + ": ";
    }
    records_ += datePrefix_;
    // Invalid bytes from a format argument become U+FFFD rather than costing the line.
    bool ascii = true;
    for (unsigned char c : line) ascii &= c < 0x80;
    if (ascii || isValidUTF8(line)) records_ += line;
    else records_ += validUTF8(line);
    records_ += '\n';
    if (records_.size() >= kMaxUnwritten) flush();
}

void FileLogger::flush() {
    if (records_.empty()) return;
    if (fileHandle->write(records_)) offset_ = kernelOffset(*fileHandle, offset_);
    else offset_ += records_.size();
    records_.clear();
    if (records_.capacity() > 4 * kMaxUnwritten) std::string().swap(records_);
}
