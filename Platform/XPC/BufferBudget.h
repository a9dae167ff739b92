#pragma once
// What the connections of one listener may hold in memory between them: replies waiting for
// their peer to read them, messages read and not yet handled, and frames read in part. Each
// user (the peer's uid) has a share of the total. A connection whose user has used up its share,
// or that finds the total used up, is held back: it is not read until what its user holds falls
// to half the share (and, when the total was spent, the total to three quarters), or until it
// holds nothing itself; falling back under a bound is not enough. Nothing
// is dropped: a peer that reads its replies gets every one, in order, only later.
//
// A connection that holds nothing (no reply waiting to go, no message waiting to be handled)
// may always take one more message, whatever others hold: a client that reads its replies is
// served, one message at a time, even when stopped clients of other users hold the whole total.
// The total can therefore be passed by what such connections take, about one message and its
// reply each.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace xpc {

class Connection;

struct BufferLimits {
    std::size_t total = 64u << 20;
    std::size_t perUser = 16u << 20;
};

class BufferBudget {
public:
    explicit BufferBudget(BufferLimits limits = {}) : limits_(limits) {}
    BufferBudget(const BufferBudget&) = delete;
    BufferBudget& operator=(const BufferBudget&) = delete;

    void setLimits(BufferLimits limits);
    BufferLimits limits() const;

    // What the connections of `uid` hold changed by `delta` bytes. Returns the connections held
    // back that may go on now, to be woken by the caller (outside any lock of theirs).
    [[nodiscard]] std::vector<std::weak_ptr<Connection>> adjust(uid_t uid, std::ptrdiff_t delta);
    // Whether `connection`, of `uid`, may take more now; when not, it is held back until
    // adjust() hands it out again. `holdsNothing` is the connection's own claim to one message.
    // `nothingToDrain`: it holds no reply and no message, only a frame read in part, which
    // waiting cannot shrink; it goes on once its user is back under the bounds.
    [[nodiscard]] bool takeOrHold(uid_t uid, const Connection* key, const std::weak_ptr<Connection>& connection,
                                  bool holdsNothing, bool nothingToDrain = false);
    // The connection goes: it is held back no more.
    void forget(uid_t uid, const Connection* key);

    std::size_t total() const;
    std::size_t ofUser(uid_t uid) const;
    std::size_t heldBack() const;

private:
    struct User {
        std::size_t bytes = 0;
        // Reached the share; cleared at half of it.
        bool overShare = false;
        struct Held {
            std::weak_ptr<Connection> connection;
            bool nothingToDrain = false;
        };
        std::map<const Connection*, Held> held;
    };
    // Hands out the user's held connections; with `onlyUndrainable`, only those that hold
    // nothing but a frame read in part.
    static void wakeLocked(User& user, std::vector<std::weak_ptr<Connection>>& into, bool onlyUndrainable);

    mutable std::mutex m_;
    BufferLimits limits_;
    std::size_t total_ = 0;
    std::map<uid_t, User> users_;
    // Reached the total; cleared at three quarters of it.
    bool totalSpent_ = false;
};

}  // namespace xpc
