#pragma once
// The socket side of a connection, private to the IPC layer: the Unix socket and its reactor
// registration, the frames written and read, the read bound and the listener's buffer budget.
// It knows nothing of calls: each frame read goes to the connection whole and in order, with a
// token that counts it as waiting (for the read bound and the budget) until the last holder
// lets go.
//
// The transport has no lock of its own: it is guarded by its connection's, since a call's reply
// entry and its frame must come and go together (a frame queued after the link broke must not
// reach the next link without its entry). Members ending in Locked want that lock held; the
// others take it. Nothing here calls the connection with the lock held.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "XPC/BufferBudget.h"
#include "XPC/Connection.h"
#include "XPC/Message.h"

namespace xpc {

// Bytes waiting to be written before a peer that does not read is given up on.
inline constexpr std::size_t kMaxPendingOutput = 64u << 20;

class Transport;

// One message read and not yet handled; it stops counting when the last holder lets go.
class WaitingMessage {
public:
    WaitingMessage(std::shared_ptr<Connection> connection, Transport& transport, std::size_t bytes)
        : connection_(std::move(connection)), transport_(transport), bytes_(bytes) {}
    ~WaitingMessage();
    WaitingMessage(const WaitingMessage&) = delete;
    WaitingMessage& operator=(const WaitingMessage&) = delete;

private:
    std::shared_ptr<Connection> connection_;  // keeps the transport alive
    Transport& transport_;
    std::size_t bytes_;
};

// What the transport tells its connection.
class TransportClient {
public:
    virtual ~TransportClient() = default;
    // A frame read, in the order of the stream; without the lock.
    virtual void frameRead(std::vector<std::uint8_t> body, std::shared_ptr<WaitingMessage> waiting) = 0;
    // The stream is over, on the connection's queue after the frames read before: the peer went
    // away, or `refusal` says why it had to be stopped. Callable with the lock held.
    virtual void streamEndedLater(std::string refusal) = 0;
    // The socket could not be served; with the lock held when `locked`.
    virtual void notServed(bool locked) = 0;
};

class Transport {
public:
    Transport(std::mutex& lock, TransportClient& client, std::string name, bool privileged, bool server)
        : m_(lock), client_(client), name_(std::move(name)), privileged_(privileged), server_(server) {}
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Once, before anything else: the connection the transport belongs to.
    void setOwner(const std::shared_ptr<Connection>& owner);
    // An accepted socket and its peer, before start.
    void adoptLocked(int fd, Connection::PeerCredentials peer);
    // Before start: what this connection holds is counted in `budget`, as `user`'s.
    void setBudgetLocked(std::shared_ptr<BufferBudget> budget, uid_t user);

    // Serves the accepted socket, or connects to the service in the background.
    void startLocked();
    // A socket is open or being connected.
    bool runningLocked() const { return ioRunning_; }
    // Queues a frame and writes what the socket takes at once; false when the peer has been
    // sent too much it has not read (nothing is queued then).
    [[nodiscard]] bool sendLocked(std::vector<std::uint8_t> frame);
    // Whether a frame of `bytes` would be queued now.
    bool wouldTakeLocked(std::size_t bytes) const { return outBytes_ + bytes <= kMaxPendingOutput; }
    bool writeFailedLocked() const { return writeFailed_; }
    // The output that will now never go.
    void dropOutputLocked();
    // For good: nothing more is read or handed on, and the socket closes.
    void shutDownLocked();

    const Connection::PeerCredentials& peerLocked() const { return peer_; }

    // Reactor side.
    void onSocketEvents(std::uint32_t events);
    // Hands on what is buffered and reads on, on the calling thread unless another one is the
    // reader now (which then does it once more).
    void pump() { runReader(kPump); }
    void messageHandled(std::size_t bytes);

private:
    std::shared_ptr<Connection> owner() const { return owner_.lock(); }
    void connected(int fd, Connection::PeerCredentials peer);
    void flushLocked();
    void armLocked();
    // Tells the budget what the connection holds now, and wakes those it lets go on.
    void rechargeLocked();
    // Whether the budget lets the connection read (or hand on a message) now; when not, it is
    // held back until woken.
    bool mayTakeLocked(bool reading);
    // The reader: one thread at a time reads the socket, hands its frames on and closes it.
    enum Work : unsigned { kPump = 1, kClose = 2 };
    void runReader(unsigned work);
    // True when the socket is to be watched for more.
    bool pumpOnce();
    bool deliverBuffered();
    void finishReading();
    void closeSocket();

    std::mutex& m_;
    TransportClient& client_;
    const std::string name_;
    const bool privileged_;
    const bool server_;
    std::weak_ptr<Connection> owner_;
    const Connection* key_ = nullptr;  // the budget's name for this connection

    Connection::PeerCredentials peer_;
    bool ioRunning_ = false;
    bool closed_ = false;
    int fd_ = -1;
    std::uint64_t token_ = 0;  // the reactor registration of `fd_`
    std::deque<std::vector<std::uint8_t>> out_;
    std::size_t outOffset_ = 0;
    std::size_t outBytes_ = 0;
    bool writeFailed_ = false;
    // Messages read and not yet handled, and their bytes.
    std::size_t waitingMessages_ = 0;
    std::size_t waitingBytes_ = 0;
    bool readPaused_ = false;
    bool readStopped_ = false;
    // The listener's budget, and what this connection holds of it.
    std::shared_ptr<BufferBudget> budget_;
    uid_t budgetUser_ = 0;
    std::size_t charged_ = 0;
    std::size_t readerBytes_ = 0;  // reader_.buffered(), for the budget
    bool budgetHeld_ = false;
    bool peerHungUp_ = false;

    // Whether a thread is the reader, and what it is still to do.
    bool readerBusy_ = false;
    unsigned readerWork_ = 0;
    // The reader's own.
    FrameReader reader_;
    bool endOfStream_ = false;
};

}  // namespace xpc
