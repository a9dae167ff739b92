#pragma once
// What a connection holds, private to the IPC layer: its transport (XPC/Transport.h) and the
// call side, which decodes incoming calls for the exported object, matches replies to the
// calls sent and runs the handlers, all on the connection's serial queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dispatch/Queue.h"
#include "XPC/Connection.h"
#include "Transport.h"

namespace xpc {

struct Message;

struct Connection::State final : TransportClient {
    enum class Phase { Suspended, Active, Interrupted, Invalidated };
    struct Pending {
        std::string selector;
        RemoteObjectProxy::ReplyDecoder decoder;
        ErrorHandler errorHandler;
        std::vector<ClassNameSet> replyClasses;
    };
    using Awaited = std::map<std::uint64_t, Pending>;

    State(std::string name, bool privileged, bool server, std::string queueLabel)
        : name(std::move(name)),
          privileged(privileged),
          server(server),
          queue(dispatch::Queue::makeSerial(std::move(queueLabel))),
          transport(m, *this, this->name, privileged, server) {}

    const std::string name;
    const bool privileged;
    const bool server;
    const std::shared_ptr<dispatch::Queue> queue;

    // Guards the call side and the transport.
    mutable std::mutex m;
    Phase phase = Phase::Suspended;
    bool resumed = false;
    Awaited pending;
    std::uint64_t nextSequence = 1;
    std::shared_ptr<Interface> exportedInterface;
    std::shared_ptr<Interface> remoteInterface;
    foundation::ObjectPtr exportedObject;
    std::function<void()> invalidationHandler;
    std::function<void()> interruptionHandler;
    std::weak_ptr<Connection> self;

    Transport transport;

    std::shared_ptr<Connection> owner() const { return self.lock(); }

    // The call side, on the connection's queue.
    void handleBody(std::vector<std::uint8_t> body, std::shared_ptr<WaitingMessage> waiting);
    void handleCall(Message& message);
    void handleReply(Message& message);
    void sendReply(std::uint64_t sequence, const std::string& selector, std::vector<foundation::ObjectPtr> objects);
    void refuse(const std::string& why);
    void peerGone();
    void invalidate();
    // With the lock held: the calls still awaiting a reply, taken out, and the output that will
    // now never go.
    Awaited dropAwaitedLocked();

    // TransportClient
    void frameRead(std::vector<std::uint8_t> body, std::shared_ptr<WaitingMessage> waiting) override;
    void streamEndedLater(std::string refusal) override;
    void notServed(bool locked) override;
};

// The layer's own way in to a connection.
struct ConnectionInternals {
    static Transport& transport(Connection& c) { return c.state_->transport; }
};

}  // namespace xpc
