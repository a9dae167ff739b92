/*
 * Keeps per-uid byte counts and a grand total under one mutex, and parks connections that must not
 * read more in a per-user map until adjust() releases them. takeOrHold() is asked before reading;
 * adjust() is told of each gain or release and returns the weak pointers to wake, which the caller
 * acts on after this lock is dropped. A user entry is erased once it holds no bytes and no parked
 * connection.
 */
#include "XPC/BufferBudget.h"

#include <algorithm>

namespace xpc {

void BufferBudget::setLimits(BufferLimits limits) {
    std::lock_guard lock(m_);
    limits_ = limits;
}

BufferLimits BufferBudget::limits() const {
    std::lock_guard lock(m_);
    return limits_;
}

void BufferBudget::wakeLocked(User& user, std::vector<std::weak_ptr<Connection>>& into, bool onlyUndrainable) {
    for (auto it = user.held.begin(); it != user.held.end();) {
        if (onlyUndrainable && !it->second.nothingToDrain) {
            ++it;
            continue;
        }
        into.push_back(std::move(it->second.connection));
        it = user.held.erase(it);
    }
}

std::vector<std::weak_ptr<Connection>> BufferBudget::adjust(uid_t uid, std::ptrdiff_t delta) {
    std::vector<std::weak_ptr<Connection>> wake;
    {
        std::lock_guard lock(m_);
        auto it = users_.try_emplace(uid).first;
        User& user = it->second;
        const std::size_t totalBefore = total_;
        // Never below nothing, whatever a caller gets wrong.
        const std::size_t down = delta < 0 ? std::min<std::size_t>(static_cast<std::size_t>(-delta), user.bytes) : 0;
        const std::size_t up = delta > 0 ? static_cast<std::size_t>(delta) : 0;
        user.bytes = user.bytes - down + up;
        // The user's clamp does not bound the total, so it is clamped again here so it cannot wrap
        // below zero.
        total_ = total_ - std::min(down, total_) + up;
        if (up > 0) {
            if (user.bytes >= limits_.perUser) user.overShare = true;
            if (total_ >= limits_.total) totalSpent_ = true;
        }
        if (down > 0) {
            // With a 16 MiB share, a user over it that frees down to 8 MiB wakes every parked
            // connection; freeing only to 12 MiB falls to the next branch and wakes just those
            // waiting on a partial frame.
            if (user.overShare && user.bytes <= limits_.perUser / 2) {
                user.overShare = false;
                wakeLocked(user, wake, false);
            } else if (user.bytes < limits_.perUser && total_ < limits_.total) {
                wakeLocked(user, wake, true);
            }
            // With the default 64 MiB total this clears at 48 MiB, and then every user's parked
            // connections go.
            if (totalSpent_ && total_ <= limits_.total / 4 * 3) {
                totalSpent_ = false;
                for (auto& [other, entry] : users_) wakeLocked(entry, wake, false);
            } else if (totalBefore >= limits_.total && total_ < limits_.total) {
                for (auto& [other, entry] : users_)
                    if (entry.bytes < limits_.perUser) wakeLocked(entry, wake, true);
            }
        }
        if (user.bytes == 0 && user.held.empty()) users_.erase(it);
    }
    return wake;
}

bool BufferBudget::takeOrHold(uid_t uid, const Connection* key, const std::weak_ptr<Connection>& connection,
                              bool holdsNothing, bool nothingToDrain) {
    std::lock_guard lock(m_);
    auto it = users_.try_emplace(uid).first;
    User& user = it->second;
    // Once over a bound, a user stays held until adjust() finds it drained: being back under
    // the bound is not enough, or a peer that reads one reply would be read again at once.
    if (user.bytes >= limits_.perUser) user.overShare = true;
    if (total_ >= limits_.total) totalSpent_ = true;
    const bool underBounds = user.bytes < limits_.perUser && total_ < limits_.total;
    // Going on also removes any earlier parking of this connection.
    if (holdsNothing || (!user.overShare && !totalSpent_) || (nothingToDrain && underBounds)) {
        user.held.erase(key);
        if (user.bytes == 0 && user.held.empty()) users_.erase(it);
        return true;
    }
    // Keyed by connection, so asking again overwrites the entry and a connection is parked at most
    // once per user.
    user.held[key] = {connection, nothingToDrain};
    return false;
}

void BufferBudget::forget(uid_t uid, const Connection* key) {
    std::lock_guard lock(m_);
    auto it = users_.find(uid);
    if (it == users_.end()) return;
    it->second.held.erase(key);
    if (it->second.bytes == 0 && it->second.held.empty()) users_.erase(it);
}

std::size_t BufferBudget::total() const {
    std::lock_guard lock(m_);
    return total_;
}

std::size_t BufferBudget::ofUser(uid_t uid) const {
    std::lock_guard lock(m_);
    auto it = users_.find(uid);
    return it == users_.end() ? 0 : it->second.bytes;
}

std::size_t BufferBudget::heldBack() const {
    std::lock_guard lock(m_);
    std::size_t n = 0;
    for (const auto& [uid, user] : users_) n += user.held.size();
    return n;
}

}  // namespace xpc
