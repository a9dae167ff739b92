#include "XPC/BufferBudget.h"

#include <malloc.h>

#include <algorithm>

#include "Dispatch/Queue.h"

namespace xpc {

void BufferBudget::setLimits(BufferLimits limits) {
    std::lock_guard lock(m_);
    limits_ = limits;
}

BufferLimits BufferBudget::limits() const {
    std::lock_guard lock(m_);
    return limits_;
}

void BufferBudget::wakeLocked(User& user, std::vector<std::weak_ptr<Connection>>& into) {
    for (auto& [key, connection] : user.held) into.push_back(std::move(connection));
    user.held.clear();
}

std::vector<std::weak_ptr<Connection>> BufferBudget::adjust(uid_t uid, std::ptrdiff_t delta) {
    std::vector<std::weak_ptr<Connection>> wake;
    bool trim = false;
    {
        std::lock_guard lock(m_);
        auto it = users_.try_emplace(uid).first;
        User& user = it->second;
        const std::size_t userBefore = user.bytes, totalBefore = total_;
        // Never below nothing, whatever a caller gets wrong.
        const std::size_t down = delta < 0 ? std::min<std::size_t>(static_cast<std::size_t>(-delta), user.bytes) : 0;
        const std::size_t up = delta > 0 ? static_cast<std::size_t>(delta) : 0;
        user.bytes = user.bytes - down + up;
        total_ = total_ - std::min(down, total_) + up;
        if (down > 0) {
            const std::size_t userResume = limits_.perUser / 2, totalResume = limits_.total / 4 * 3;
            if (userBefore > userResume && user.bytes <= userResume) wakeLocked(user, wake);
            if (totalBefore > totalResume && total_ <= totalResume)
                for (auto& [other, entry] : users_) wakeLocked(entry, wake);
        }
        // Freed buffers mostly stay with the allocator: after a large drain, hand them back.
        if (total_ >= limits_.total / 8) {
            wasHigh_ = true;
        } else if (wasHigh_ && total_ <= limits_.total / 32) {
            wasHigh_ = false;
            trim = true;
        }
        if (user.bytes == 0 && user.held.empty()) users_.erase(it);
    }
    if (trim) dispatch::Queue::global()->async([] { ::malloc_trim(0); });
    return wake;
}

bool BufferBudget::takeOrHold(uid_t uid, const Connection* key, const std::weak_ptr<Connection>& connection,
                              bool holdsNothing) {
    std::lock_guard lock(m_);
    auto it = users_.try_emplace(uid).first;
    User& user = it->second;
    if (holdsNothing || (user.bytes < limits_.perUser && total_ < limits_.total)) {
        user.held.erase(key);
        if (user.bytes == 0 && user.held.empty()) users_.erase(it);
        return true;
    }
    user.held[key] = connection;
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
