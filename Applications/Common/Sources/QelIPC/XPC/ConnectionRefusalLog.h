#pragma once
// Keeps a flood of refused connections from filling the log: the first few refusals of a user in
// an interval are logged in full (so distinct attempts keep their reasons), later ones are counted
// and summed up in one line per interval, until an interval passes without a refusal of that
// user. Thread-safe.
//
// Without a log file a refused client would leave no trace anywhere: where the owner asks for it,
// the lines logged in full and the counts also go to standard error then, one line each,
// "<process name>: <text>".

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace foundation {
class Timer;
}

class ConnectionRefusalLog : public std::enable_shared_from_this<ConnectionRefusalLog> {
public:
    static constexpr double kDefaultInterval = 60;
    static constexpr std::size_t kFullRefusalsPerInterval = 5;

    explicit ConnectionRefusalLog(double interval = kDefaultInterval) : interval_(interval) {}
    ~ConnectionRefusalLog();

    // Notes one refusal of `uid`; true when it is to be logged in full, false when it was
    // counted. The first counted refusal starts the interval timer on the main run loop.
    [[nodiscard]] bool noteRefusal(uid_t uid);
    // Logs one line per user with counted refusals and forgets the users that had none; the
    // interval timer calls it.
    void flush();
    // Users whose refusals are being counted.
    std::size_t trackedUsers() const;

    // Off by default. When on, flush() and echo() also write standard error without a log file.
    void setStandardErrorWithoutLogFile(bool on);
    // A refusal logged in full, for standard error (see above).
    void echo(const std::string& text) const;
    // "<process name>: <text>" on standard error, as one line, when the process has no log file.
    static void sayWithoutLogFile(const std::string& text);

private:
    void startTimerLocked();

    const double interval_;
    mutable std::mutex mutex_;
    bool standardError_ = false;
    struct Refusals {
        std::size_t logged = 0;
        std::size_t counted = 0;
    };
    std::map<uid_t, Refusals> users_;
    std::shared_ptr<foundation::Timer> timer_;
};
