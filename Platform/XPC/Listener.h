#pragma once
// Vends a named service: owns its socket file and hands each new connection to its delegate.
// A connection the delegate refuses is dropped; one it accepts is the delegate's to set up and
// resume.
//
// The delegate is asked on pool threads, and may be asked about several connections at once:
// it must be thread-safe. Checks run side by side, kMaxConcurrentChecks at a time shared among
// the users (the peers' uids) in turn, at most kMaxChecksPerUser for the connections of one
// user; a user with no check running goes first and starts one at once even when those are all
// taken, as long as fewer than kMaxConcurrentChecks + kMaxFirstChecks run in all. So slow checks
// (or many connections) of other users never make a client wait for them to end.
// Up to kMaxWaitingChecksPerUser further connections of a user wait for their turn; beyond
// that a new one is refused and logged. Refusals of one user are logged at most once a second,
// the next line counting those left out, so a flood of connections cannot flood the log.
//
// A plain listener serves its own user only: a peer running as another user is refused and
// logged before the delegate hears of it. A privileged listener (kConnectionPrivileged) puts
// its socket in the privileged folder, open to every user; its delegate decides per client.
// When the process runs out of descriptors, accepting pauses and resumes after a short wait
// (logged as what it is), and a privileged peer whose pidfd cannot be had is refused so.
//
// What the accepted connections hold in memory (replies their peers have not read, messages
// not yet handled, partial frames) is bounded by the listener's buffer limits, in all and per
// user; see XPC/BufferBudget.h. The defaults are BufferLimits{}: 64 MiB in all, 16 MiB per user.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Dispatch/Queue.h"
#include "XPC/Connection.h"

namespace xpc {

class Listener;

inline constexpr std::size_t kMaxConcurrentChecks = 8;
inline constexpr std::size_t kMaxChecksPerUser = 2;
inline constexpr std::size_t kMaxFirstChecks = 8;
inline constexpr std::size_t kMaxWaitingChecksPerUser = 128;

class ListenerDelegate {
public:
    virtual ~ListenerDelegate() = default;
    // May run on several threads at once (see above).
    virtual bool listenerShouldAcceptNewConnection(const std::shared_ptr<Listener>& listener,
                                                   const std::shared_ptr<Connection>& newConnection) = 0;
};

class Listener : public foundation::Object {
    QEL_OBJECT_CLASS("NSXPCListener")
public:
    [[nodiscard]] static std::shared_ptr<Listener> initWithMachServiceName(const std::string& name,
                                                                           ConnectionOptions options = 0);
    ~Listener() override;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Held weakly.
    void setDelegate(const std::shared_ptr<ListenerDelegate>& delegate);
    std::shared_ptr<ListenerDelegate> delegate() const;

    // Binds the socket (replacing a stale one; never following a link there) and starts taking
    // connections. When the socket cannot be made the reason is logged and isListening() stays false.
    void resume();
    // Stops taking connections and removes the socket file; accepted connections go on. Waits
    // for checks already inside the delegate to answer (unless called from one), so the
    // delegate may be let go once this returns.
    void invalidate();
    bool isListening() const;

    const std::string& serviceName() const;
    // The listener's own serial queue (the delegate is not asked on it).
    const std::shared_ptr<dispatch::Queue>& queue() const;

    // The bound on what the accepted connections hold, set before resume().
    void setBufferLimits(BufferLimits limits);
    BufferLimits bufferLimits() const;
    // What the accepted connections hold now, in all and of one user, and how many of them are
    // held back for it.
    std::size_t bufferedBytes() const;
    std::size_t bufferedBytesOfUser(uid_t uid) const;
    std::size_t connectionsHeldBack() const;

    // Tests: whose turn a connection's check takes and whose buffer share it draws on, instead
    // of its peer's uid.
    void setCheckUserForTesting(std::function<uid_t(const Connection&)> userOf);

    struct State;
    struct IO;
    explicit Listener(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

}  // namespace xpc
