/*
 * Counts refused connections per uid under one mutex. noteRefusal lets the first
 * kFullRefusalsPerInterval refusals of a user be logged in full and counts the rest. Any note
 * starts a repeating timer whose flush writes counts outside the lock, resets tallies, forgets
 * quiet users and stops the timer once none remain.
 */
#include "ConnectionRefusalLog.h"

#include <unistd.h>

#include "FileLogger.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/StringUtilities.h"
#include "Foundation/Timer.h"
#include "MLog.h"

ConnectionRefusalLog::~ConnectionRefusalLog() {
    if (timer_) timer_->invalidate();
}

bool ConnectionRefusalLog::noteRefusal(uid_t uid) {
    std::lock_guard lock(mutex_);
    // A uid not seen before gets zeroed tallies here.
    auto& user = users_[uid];
    startTimerLocked();
    if (user.logged < kFullRefusalsPerInterval) {
        ++user.logged;
        return true;
    }
    ++user.counted;
    return false;
}

void ConnectionRefusalLog::flush() {
    std::map<uid_t, std::size_t> counts;
    bool standardError;
    {
        std::lock_guard lock(mutex_);
        standardError = standardError_;
        for (auto it = users_.begin(); it != users_.end();) {
            // Users with no refusal since the last flush are dropped; the rest are zeroed but
            // kept. For example, 7 refusals give logged 5 and counted 2, so one line says "2
            // more", and a quiet next interval then erases the user.
            if (it->second.logged == 0 && it->second.counted == 0) {
                it = users_.erase(it);
                continue;
            }
            if (it->second.counted > 0) counts.emplace(it->first, it->second.counted);
            it->second = {};
            ++it;
        }
        if (users_.empty() && timer_) {
            timer_->invalidate();
            timer_.reset();
        }
    }
    for (auto [uid, count] : counts) {
        std::string line = "refused " + std::to_string(count) + " more connections from uid " + std::to_string(uid) +
                           " in the last " + foundation::format("%g", interval_) + " s";
        MLog(line, "listener(_:shouldAcceptNewConnection:)");
        if (standardError) sayWithoutLogFile(line);
    }
}

void ConnectionRefusalLog::setStandardErrorWithoutLogFile(bool on) {
    std::lock_guard lock(mutex_);
    standardError_ = on;
}

void ConnectionRefusalLog::echo(const std::string& text) const {
    bool on;
    {
        std::lock_guard lock(mutex_);
        on = standardError_;
    }
    if (on) sayWithoutLogFile(text);
}

void ConnectionRefusalLog::sayWithoutLogFile(const std::string& text) {
    if (FileLogger::sharedLoggerPointer()) return;
    // One write, so that lines of several threads never mix.
    std::string line = foundation::ProcessInfo::processName() + ": " + MLogOneLine(text) + "\n";
    for (std::size_t at = 0; at < line.size();) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + at, line.size() - at);
        // A failing or zero-byte write ends the loop and leaves the rest of the line unwritten.
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
}

std::size_t ConnectionRefusalLog::trackedUsers() const {
    std::lock_guard lock(mutex_);
    return users_.size();
}

void ConnectionRefusalLog::startTimerLocked() {
    if (timer_) return;
    // The weak pointer keeps the timer from holding the log alive; flush runs only while some
    // shared_ptr still owns it.
    std::weak_ptr<ConnectionRefusalLog> weak = weak_from_this();
    timer_ = foundation::Timer::scheduled(interval_, true, [weak](foundation::Timer&) {
        if (auto log = weak.lock()) log->flush();
    });
}
