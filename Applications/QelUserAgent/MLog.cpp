#include "MLog.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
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

struct ThreadState {
    struct Entry {
        std::string path, name;
    };
    std::unordered_map<const char*, Entry> fileNames;
    std::string unknown;
    std::string line;  // the line being built
    int isMain = -1;  // not yet asked
    // The sink of this thread's last line, held so that the next line to the same sink takes no
    // reference of its own.
    std::shared_ptr<Logger> sink;
};

ThreadState& threadState() {
    thread_local ThreadState state;
    return state;
}

// Call sites pass the same few __FILE__ texts again and again: remember their names per thread,
// checking the text too, since a pointer alone could be reused for another path.
const std::string& cachedFileName(const char* file, ThreadState& state = threadState()) {
    auto& cache = state.fileNames;
    if (!file) return state.unknown = fileNameOf(file);
    if (auto it = cache.find(file); it != cache.end() && it->second.path == file) return it->second.name;
    if (cache.size() > 512) cache.clear();
    std::string name = fileNameOf(file);
    return (cache[file] = ThreadState::Entry{file, std::move(name)}).name;
}

void appendPrefix(std::string& out, const char* file, const char* function, int line,
                  ThreadState& state = threadState()) {
    if (state.isMain < 0) state.isMain = foundation::ProcessInfo::isMainThread();
    out += state.isMain ? "<Main> " : "<BG> ";
    out += cachedFileName(file, state);
    out += ' ';
    if (function) out += function;
    out += '[';
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, line).ptr;
    out.append(digits, end);
    out += "]: ";
}

// Bytes that may start something a reader could take for the end of a line: C0 controls, DEL,
// and the first bytes of the C1 controls (C2 80..9F) and of U+2028/U+2029 (E2 80 A8/A9).
// Any byte outside printable ASCII sends a line the long way. No early exit and one byte-wide
// flag per condition, so that the compiler vectorises the loops.
bool mayNeedEscaping(std::string_view text) {
    unsigned char any = 0;
    for (unsigned char c : text) any |= static_cast<unsigned char>(c - 0x20) >= 0x5F;
    return any;
}

// Printable ASCII without the three characters that the debug form escapes: its debug form is
// the text in quotation marks.
bool isPlainForDebugForm(std::string_view text) {
    unsigned char control = 0, quote = 0, apostrophe = 0, backslash = 0;
    for (unsigned char c : text) {
        control |= static_cast<unsigned char>(c - 0x20) >= 0x5F;
        quote |= c == '"';
        apostrophe |= c == '\'';
        backslash |= c == '\\';
    }
    return !(control | quote | apostrophe | backslash);
}

void appendEscape(std::string& out, unsigned code) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out.append(buf, static_cast<std::size_t>(n));
}

// Finished lines waiting for the logging queue, back to back in reused chunks of memory, so that
// a line costs its caller a copy under a short lock and no allocation or block of its own. One
// block on the queue drains them while any are waiting; each sink gets its lines in order, as
// many at once as have come.
class PendingLines {
public:
    static PendingLines& shared() {
        static PendingLines* lines = new PendingLines;  // never destroyed: the queue may outlive exit()
        return *lines;
    }

    void push(const std::shared_ptr<Logger>& sink, std::string_view line) {
        bool wake;
        {
            std::lock_guard lock(mutex_);
            Batch& b = pending_;
            if (b.runs.empty() || b.runs.back().sink != sink) b.runs.push_back({sink, 0});
            ++b.runs.back().count;
            b.lengths.push_back(line.size());
            if (b.chunks.empty() || b.chunks.back().capacity - b.chunks.back().used < line.size())
                b.chunks.push_back(takeChunk(line.size()));
            Chunk& c = b.chunks.back();
            if (!line.empty()) std::memcpy(c.data.get() + c.used, line.data(), line.size());
            c.used += line.size();
            wake = state_ == State::Idle;
            if (wake) state_ = State::Draining;
        }
        if (wake) loggingQueue()->async([this] { drain(); });
    }

    // On the logging queue: writes what is waiting now, without waiting for the next look, and
    // what comes meanwhile unless `once`. True when there was something.
    bool drainNow(bool once = false) {
        for (bool any = false;; any = true) {
            if (any && once) return true;
            {
                std::lock_guard lock(mutex_);
                recycle(writing_);
                if (pending_.lengths.empty()) return any;
                std::swap(pending_, writing_);
            }
            deliver(writing_);
            writing_.runs.clear();  // the sinks are let go here, not under the lock
        }
    }

private:
    PendingLines() {
        // Lines of a program that ends by returning from main or calling exit() are written
        // first, though never at the cost of a hang: not from the logging queue itself, which
        // cannot wait for its own blocks; not in a forked child, whose queue may have been in the
        // middle of a block that no thread of the child will finish; and not once a few seconds
        // pass without a line written, should the log file block. A long backlog on a busy
        // machine takes as long as it takes; lines that other threads log meanwhile are not
        // waited for.
        std::atexit([] {
            if (::getpid() != shared().pid_ || loggingQueue()->isCurrent()) return;
            PendingLines& lines = shared();
            loggingQueue()->async([&lines] {
                // One round: what was handed on before the exit began.
                lines.drainNow(true);
                {
                    std::lock_guard lock(lines.mutex_);
                    lines.exitDrained_ = true;
                }
                lines.written_.notify_all();
            });
            lines.waitUntilWritten();
        });
        // A forked child has no drain block: it starts with nothing pending and an unlocked mutex.
        ::pthread_atfork([] { shared().mutex_.lock(); }, [] { shared().mutex_.unlock(); },
                         [] {
                             PendingLines& lines = shared();
                             lines.recycle(lines.pending_);
                             lines.state_ = State::Idle;
                             lines.emptyLooks_ = 0;
                             lines.mutex_.unlock();
                         });
    }

    struct Chunk {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0, used = 0;
    };
    struct Run {
        std::shared_ptr<Logger> sink;
        std::size_t count;
    };
    // Lines in order: each in the last chunk when it fits there, else at the start of a new one.
    struct Batch {
        std::vector<Chunk> chunks;
        std::vector<std::size_t> lengths;
        std::vector<Run> runs;
    };
    static constexpr std::size_t kChunkSize = 64 << 10;
    static constexpr std::size_t kKeptChunks = 64;

    // Under mutex_.
    Chunk takeChunk(std::size_t atLeast) {
        if (atLeast <= kChunkSize && !free_.empty()) {
            Chunk c = std::move(free_.front());
            free_.pop_front();
            return c;
        }
        Chunk c;
        c.capacity = std::max(atLeast, kChunkSize);
        c.data.reset(new char[c.capacity]);
        return c;
    }

    // Under mutex_: empties a batch, keeping its memory for the next lines.
    void recycle(Batch& batch) {
        for (Chunk& c : batch.chunks) {
            if (c.capacity != kChunkSize || free_.size() >= kKeptChunks) continue;
            c.used = 0;
            free_.push_back(std::move(c));
        }
        batch.chunks.clear();
        batch.lengths.clear();
        if (batch.lengths.capacity() > kChunkSize) std::vector<std::size_t>().swap(batch.lengths);
        batch.runs.clear();
    }

    // Runs on the logging queue. Waking the queue costs a caller far more than queueing a line,
    // so once the lines are written the drain looks again a few times, kLingerSeconds apart,
    // before it goes idle: while lines keep coming, callers only queue them, and each look
    // writes everything that came meanwhile in one go.
    void drain() {
        bool wrote = drainNow();
        {
            std::lock_guard lock(mutex_);
            if (wrote || !pending_.lengths.empty()) {
                emptyLooks_ = 0;
            } else if (++emptyLooks_ > kLingerLooks) {
                emptyLooks_ = 0;
                state_ = State::Idle;
                return;
            }
            state_ = State::Lingering;
        }
        // Outside the lock: a caller never waits while this thread is in the system.
        loggingQueue()->asyncAfter(kLingerSeconds, [this] { drain(); });
    }

    // A sink takes a long run in slices, so that a program waiting at exit sees the lines go.
    void deliver(const Batch& batch) {
        std::size_t chunk = 0, at = 0, index = 0;
        for (const Run& run : batch.runs) {
            views_.clear();
            for (std::size_t k = 0; k < run.count; ++k, ++index) {
                const std::size_t length = batch.lengths[index];
                if (at + length > batch.chunks[chunk].used) {
                    ++chunk;
                    at = 0;
                }
                views_.emplace_back(batch.chunks[chunk].data.get() + at, length);
                at += length;
                if (views_.size() == kSliceLines) deliverSlice(*run.sink);
            }
            if (!views_.empty()) deliverSlice(*run.sink);
        }
    }

    void deliverSlice(Logger& sink) {
        sink.logLines(views_);
        {
            std::lock_guard lock(mutex_);
            delivered_ += views_.size();
        }
        written_.notify_all();
        views_.clear();
    }

    // At exit: waits until the exit's round on the logging queue is over, or until
    // kExitWaitSeconds pass in which no line goes through its sink. Returning only after that
    // round keeps the queue's thread out of what the exit tears down next.
    void waitUntilWritten() {
        std::unique_lock lock(mutex_);
        for (std::uint64_t seen = delivered_; !exitDrained_; seen = delivered_) {
            const bool moved = written_.wait_for(lock, std::chrono::duration<double>(kExitWaitSeconds),
                                                 [&] { return exitDrained_ || delivered_ != seen; });
            if (!moved) return;
        }
    }

    static constexpr double kExitWaitSeconds = 5;
    static constexpr std::size_t kSliceLines = 1024;
    const pid_t pid_ = ::getpid();

    enum class State { Idle, Draining, Lingering };
    static constexpr double kLingerSeconds = 0.001;
    static constexpr int kLingerLooks = 2;

    // What callers touch, and what the drain block alone touches, on separate cache lines: the
    // drain's busy members must not slow every caller's lock.
    alignas(64) std::mutex mutex_;
    Batch pending_;  // under mutex_
    State state_ = State::Idle;  // under mutex_; a drain block is queued, running or due
    int emptyLooks_ = 0;  // under mutex_
    // Under mutex_: lines through their sinks since the process began; whether the exit's round
    // is over.
    std::uint64_t delivered_ = 0;
    bool exitDrained_ = false;
    std::condition_variable written_;
    // Under mutex_. Oldest first: the drain read the newest moments ago, and a caller writing
    // into memory that another core still holds pays for taking it back.
    std::deque<Chunk> free_;
    alignas(64) Batch writing_;  // the drain block's, recycled under mutex_
    std::vector<std::string_view> views_;  // the drain block's
};

}  // namespace

std::string MLogFileName(const char* file) { return cachedFileName(file); }

std::string MLogPrefix(const char* file, const char* function, int line) {
    std::string prefix;
    appendPrefix(prefix, file, function, line);
    return prefix;
}

std::string MLogOneLine(std::string_view text) {
    if (!mayNeedEscaping(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t k) { return i + k < n ? static_cast<unsigned char>(text[i + k]) : 0u; };
        switch (c) {
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            appendEscape(out, c);
        } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            appendEscape(out, next(1));  // C2 xx encodes U+00xx
            i += 1;
        } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            appendEscape(out, 0x2000u + (next(2) - 0x80u));  // E2 80 A8/A9 encode U+2028/U+2029
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

const std::shared_ptr<dispatch::Queue>& loggingQueue() {
    // Never destroyed: a late block of the queue may still reach for it while the process ends.
    static const auto* queue = new std::shared_ptr<dispatch::Queue>(
        dispatch::Queue::makeSerial(MacroConstantsProvider::commonUniquePrefix() + ".Logger.loggingQueue"));
    return *queue;
}

// Defined here, where it is read: the sink's own code is in QelShared (ConsoleLogger.h).
std::shared_ptr<ConsoleLogger> ConsoleLogger::shared;

namespace {

std::shared_ptr<Logger> currentSink() {
    std::shared_ptr<Logger> sink = FileLogger::sharedLogger();
    if (!sink) sink = ConsoleLogger::sharedLogger();
    return sink;
}

// Hands on a built line to the first sink that has a shared instance, FileLogger's before
// ConsoleLogger's. A reference to the sink is taken only when it is not the one this thread used
// last.
void finishLine(std::string& line, ThreadState& state) {
    Logger* current = FileLogger::sharedLoggerPointer();
    if (!current) current = ConsoleLogger::shared.get();
    loggingQueue();
    if (state.sink.get() != current) state.sink = currentSink();
    // Without a sink there is nothing to queue.
    if (!state.sink) return;
    if (mayNeedEscaping(line)) PendingLines::shared().push(state.sink, MLogOneLine(line));
    else PendingLines::shared().push(state.sink, line);
}

}  // namespace

void MLogOutput(std::string line) { finishLine(line, threadState()); }

// The message is complete before the line is put together here, so a description that logs on
// its own cannot reach this thread's line while it is in use.
void MLogEmit(const char* file, const char* function, int line, std::string_view message) {
    ThreadState& state = threadState();
    state.line.clear();
    appendPrefix(state.line, file, function, line, state);
    state.line += message;
    finishLine(state.line, state);
}

void MLogEmitText(const char* file, const char* function, int line, std::string_view text) {
    if (!isPlainForDebugForm(text)) {
        MLogEmit(file, function, line, MLogDebugForm(text));
        return;
    }
    ThreadState& state = threadState();
    state.line.clear();
    appendPrefix(state.line, file, function, line, state);
    state.line += '"';
    state.line += text;
    state.line += '"';
    finishLine(state.line, state);
}

void MLogFormatv(const char* file, const char* function, int line, std::string_view format,
                 const std::vector<foundation::FormatArgument>& args) {
    MLogEmit(file, function, line, foundation::formatv(format, args));
}

void MLogFlush() {
    loggingQueue()->sync([] { PendingLines::shared().drainNow(); });
}

void MLogFlushForTesting() { MLogFlush(); }
