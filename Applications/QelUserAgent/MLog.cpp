#include "MLog.h"

#include "ConsoleLogger.h"
#include "Dispatch/Queue.h"
#include "FileLogger.h"
#include "Foundation/URL.h"
#include "MacroConstantsProvider.h"

std::string MLogDebugForm(std::string_view text) { return foundation::debugDescription(text); }

std::string MLogDebugForm(const foundation::ObjectPtr& object) {
    if (!object) return "nil";
    if (auto s = foundation::as<foundation::String>(object)) return foundation::debugDescription(s->value());
    return object->description();
}

std::string MLogFileName(const char* file) {
    auto url = file ? foundation::URL::URLWithString(file) : nullptr;
    if (!url) return "Unknown file";
    std::string name = url->lastPathComponent();
    return name.empty() ? "Unknown file" : name;
}

std::string MLogPrefix(const char* file, const char* function, int line) {
    std::string prefix = dispatch::isMainThread() ? "<Main> " : "<BG> ";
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
