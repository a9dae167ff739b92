#include "FileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "Foundation/FileManager.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/StringUtilities.h"
#include "Foundation/SystemLog.h"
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
    auto support = FileManager::defaultManager().URLsForDirectory(SearchPathDirectory::ApplicationSupportDirectory,
                                                                  LocalDomainMask);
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

namespace {
// Why the item at the log path must not be written to, or none. A log that a process writes with
// its own rights must be its own file that nobody else can write, or another user could have the
// process append to, or empty, a file of their choosing.
std::optional<std::string> unusableLogFile(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    const uid_t self = ::geteuid();
    if (st.st_uid != self) return self == 0 ? "it does not belong to root" : "it belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others can write to it";
    if (st.st_nlink != 1) return "it has other names (hard links)";
    return std::nullopt;
}
}  // namespace

std::shared_ptr<FileLogger> FileLogger::init(const URL& fileURL) {
    // A file that cannot be opened leaves logging off without a word, as when nothing is there;
    // one that must not be written to is said once, here, since this is decided once per process.
    auto refuse = [&](const std::string& why) -> std::shared_ptr<FileLogger> {
        NSLog("%@: the log file %@ is not used: %@", ProcessInfo::processName(), fileURL.path(), why);
        return nullptr;
    };
    auto parent = FileManager().openParentFolderAtPath(fileURL.path());
    if (!parent) {
        auto info = parent.error()->userInfo();
        auto underlying =
            info ? std::dynamic_pointer_cast<Error>(info->objectForKey(std::string(kUnderlyingErrorKey))) : nullptr;
        if (underlying && underlying->code() == ELOOP) return refuse(parent.error()->localizedDescription());
        return nullptr;
    }
    const int folder = parent.value().folder.get();
    const char* name = parent.value().name.c_str();
    struct stat before {};
    if (::fstatat(folder, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    if (S_ISDIR(before.st_mode)) return nullptr;  // no log file, as when nothing is there
    if (S_ISLNK(before.st_mode)) return refuse("it is a link");
    // Only a file that already looks right is opened at all: opening a device can act.
    if (auto why = unusableLogFile(before)) return refuse(*why);
    int fd = ::openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto handle = std::make_shared<FileHandle>(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return nullptr;
    if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
        return refuse("it was replaced while it was opened");
    if (auto why = unusableLogFile(opened)) return refuse(*why);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!handle->seekToEnd()) return nullptr;
    return std::make_shared<FileLogger>(handle);
}

std::shared_ptr<FileLogger> FileLogger::sharedLogger() {
    if (gDecided.load(std::memory_order_acquire)) return gShared;
    auto url = logFileURL();
    std::lock_guard lock(gMutex);
    if (!gDecided.load(std::memory_order_relaxed)) {
        gShared = init(*url);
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

FileLogger::FileLogger(FileHandlePtr handle) : fileHandle(std::move(handle)) { offset_ = kernelOffset(*fileHandle, 0); }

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
