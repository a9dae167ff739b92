#include "MLog.h"

#include <unordered_map>

#include "ConsoleLogger.h"
#include "Dispatch/Queue.h"
#include "FileLogger.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/URL.h"
#include "MacroConstantsProvider.h"

std::string MLogDebugForm(std::string_view text) { return foundation::debugDescription(text); }

std::string MLogDebugForm(const foundation::ObjectPtr& object) {
    if (!object) return "nil";
    if (auto s = foundation::as<foundation::String>(object)) return foundation::debugDescription(s->value());
    return object->description();
}

namespace {
std::string fileNameOf(const char* file) {
    auto url = file ? foundation::URL::URLWithString(file) : nullptr;
    if (!url) return "Unknown file";
    std::string name = url->lastPathComponent();
    return name.empty() ? "Unknown file" : name;
}
}  // namespace

std::string MLogFileName(const char* file) {
    // Call sites pass the same few __FILE__ texts again and again: remember their names per
    // thread, checking the text too, since a pointer alone could be reused for another path.
    struct Entry {
        std::string path, name;
    };
    thread_local std::unordered_map<const char*, Entry> cache;
    if (!file) return fileNameOf(file);
    if (auto it = cache.find(file); it != cache.end() && it->second.path == file) return it->second.name;
    if (cache.size() > 512) cache.clear();
    std::string name = fileNameOf(file);
    cache[file] = Entry{file, name};
    return name;
}

std::string MLogPrefix(const char* file, const char* function, int line) {
    std::string prefix = foundation::ProcessInfo::isMainThread() ? "<Main> " : "<BG> ";
    prefix += MLogFileName(file);
    prefix += ' ';
    prefix += function ? function : "";
    prefix += '[';
    prefix += std::to_string(line);
    prefix += "]: ";
    return prefix;
}

const std::shared_ptr<dispatch::Queue>& loggingQueue() {
    static const std::shared_ptr<dispatch::Queue> queue =
        dispatch::Queue::makeSerial(MacroConstantsProvider::commonUniquePrefix() + ".Logger.loggingQueue");
    return queue;
}

void MLogOutput(std::string line) {
    std::shared_ptr<Logger> sink = FileLogger::sharedLogger();
    if (!sink) sink = ConsoleLogger::sharedLogger();
    const auto& queue = loggingQueue();
    // Without a sink the block would do nothing; it is not queued at all.
    if (!sink) return;
    queue->async([sink = std::move(sink), line = std::move(line)] { sink->log(line); });
}

void MLogFormatv(const char* file, const char* function, int line, std::string_view format,
                 const std::vector<foundation::FormatArgument>& args) {
    MLogOutput(MLogPrefix(file, function, line) + foundation::formatv(format, args));
}

void MLogFlushForTesting() { loggingQueue()->sync([] {}); }
