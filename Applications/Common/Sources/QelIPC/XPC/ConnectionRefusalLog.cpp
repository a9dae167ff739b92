#include "ConnectionRefusalLog.h"

#include "Foundation/StringUtilities.h"
#include "Foundation/Timer.h"
#include "MLog.h"

ConnectionRefusalLog::~ConnectionRefusalLog() {
    if (timer_) timer_->invalidate();
}

bool ConnectionRefusalLog::noteRefusal(uid_t uid) {
    std::lock_guard lock(mutex_);
    auto [entry, first] = counted_.try_emplace(uid, 0);
    if (first) {
        startTimerLocked();
        return true;
    }
    ++entry->second;
    return false;
}

void ConnectionRefusalLog::flush() {
    std::map<uid_t, std::size_t> counts;
    {
        std::lock_guard lock(mutex_);
        for (auto it = counted_.begin(); it != counted_.end();) {
            if (it->second == 0) {
                it = counted_.erase(it);
                continue;
            }
            counts.emplace(it->first, it->second);
            it->second = 0;
            ++it;
        }
        if (counted_.empty() && timer_) {
            timer_->invalidate();
            timer_.reset();
        }
    }
    for (auto [uid, count] : counts)
        MLog("refused " + std::to_string(count) + " more connections from uid " + std::to_string(uid) + " in the last " +
                 foundation::format("%g", interval_) + " s",
             "listener(_:shouldAcceptNewConnection:)");
}

std::size_t ConnectionRefusalLog::trackedUsers() const {
    std::lock_guard lock(mutex_);
    return counted_.size();
}

void ConnectionRefusalLog::startTimerLocked() {
    if (timer_) return;
    std::weak_ptr<ConnectionRefusalLog> weak = weak_from_this();
    timer_ = foundation::Timer::scheduled(interval_, true, [weak](foundation::Timer&) {
        if (auto log = weak.lock()) log->flush();
    });
}
