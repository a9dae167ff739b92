#pragma once
// A connection to a named service over a Unix stream socket, or the server side of one that a
// listener accepted.
//
// Semantics: a connection does nothing until resume(); messages sent before are held. A
// service that is not there invalidates the connection. A peer that goes away after the link
// worked interrupts a client connection (the next message connects again) and invalidates a
// server-side one. invalidate() ends it for good; the invalidation handler runs once.
// Incoming calls, replies and both handlers run on the connection's own serial queue. A frame
// that is too large or does not parse, an unknown selector and an argument of a class that is
// not allowed are refused: the message is dropped, the connection invalidated and a line logged.
// An object argument that decodes to none drops the call only. Once the link is gone, replies
// never come; a proxy made with an error handler hears about it instead.
//
// Socket I/O runs on the process's reactor threads (XPC/Reactor.h): an idle connection holds no
// thread. The thread that reads a message runs it itself when the connection's queue is free, as
// the queue's, and reads on once it is handled; a reply goes out from the thread that makes it when
// the socket takes it at once. Sending never blocks: what the socket does not take at once waits,
// up to a bound. Reading stops while kMaxWaitingIncomingMessages messages of the connection (or
// kMaxWaitingIncomingBytes of them) wait to be handled, and goes on once half have been: a peer
// that sends faster than its calls are handled is slowed, not buffered without end. A connection a
// listener accepted also draws on the listener's buffer budget (XPC/BufferBudget.h), shared with
// the other connections of its user and of the listener: it is not read while that is spent, so a
// peer that does not read its replies cannot make the process hold more.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Dispatch/Queue.h"
#include "Foundation/Error.h"
#include "XPC/BufferBudget.h"
#include "XPC/Interface.h"
#include "XPC/Protocol.h"
#include "XPC/RemoteObjectProxy.h"

namespace xpc {

struct Message;
using ConnectionOptions = std::uint64_t;
// Connect to the privileged (system) service folder instead of the user's.
inline constexpr ConnectionOptions kConnectionPrivileged = 4096;

// Codes of the connection errors, in the platform's Cocoa error domain.
inline constexpr std::int64_t kConnectionInterruptedError = 4097;
inline constexpr std::int64_t kConnectionInvalidError = 4099;
inline constexpr std::int64_t kConnectionReplyInvalidError = 4101;

inline constexpr std::size_t kMaxWaitingIncomingMessages = 256;
inline constexpr std::size_t kMaxWaitingIncomingBytes = 8u << 20;

class Connection : public foundation::Object {
    QEL_OBJECT_CLASS("NSXPCConnection")
public:
    [[nodiscard]] static std::shared_ptr<Connection> initWithMachServiceName(const std::string& name,
                                                                             ConnectionOptions options = 0);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& serviceName() const;
    bool isPrivileged() const;

    void setExportedInterface(std::shared_ptr<Interface> interface);
    std::shared_ptr<Interface> exportedInterface() const;
    // Kept by the connection until it is invalidated.
    void setExportedObject(foundation::ObjectPtr object);
    foundation::ObjectPtr exportedObject() const;
    void setRemoteObjectInterface(std::shared_ptr<Interface> interface);
    std::shared_ptr<Interface> remoteObjectInterface() const;
    void setInvalidationHandler(std::function<void()> handler);
    void setInterruptionHandler(std::function<void()> handler);

    // A proxy of the remote interface (see xpc::proxyAs); one of a connection without a remote
    // interface conforms to nothing.
    [[nodiscard]] foundation::ObjectPtr remoteObjectProxy();
    [[nodiscard]] foundation::ObjectPtr remoteObjectProxyWithErrorHandler(ErrorHandler handler);

    void resume();
    void invalidate();
    bool isInvalidated() const;

    // The peer, from the socket when the link was made (0 and -1 before that).
    pid_t processIdentifier() const;
    uid_t effectiveUserIdentifier() const;
    gid_t effectiveGroupIdentifier() const;
    // A pidfd of the peer process, taken at connect or accept time; -1 when none. The
    // connection owns it.
    int peerProcessDescriptor() const;
    // Why there is no pidfd (an errno value; 0 when there is one). EMFILE and ENFILE mean the
    // process or the system ran out of descriptors, not that the peer is gone.
    int peerProcessDescriptorError() const;

    // Inside an exported method: keeps the call at hand counted as waiting (for the read bound
    // above) until the returned token is released. For methods that finish a call on another
    // queue; none outside a call.
    [[nodiscard]] static std::shared_ptr<void> holdCurrentCall();

    const std::shared_ptr<dispatch::Queue>& queue() const;

    // Used by the listener and by proxies.
    struct PeerCredentials {
        pid_t pid = 0;
        uid_t uid = static_cast<uid_t>(-1);
        gid_t gid = static_cast<gid_t>(-1);
        // Supplementary groups at connect (SO_PEERGROUPS); empty and false when the kernel gave none.
        std::vector<gid_t> groups;
        bool groupsKnown = false;
        int pidfd = -1;
        int pidfdError = 0;
    };
    // All of the above at once; the pidfd in it stays the connection's.
    PeerCredentials peerCredentials() const;
    [[nodiscard]] static std::shared_ptr<Connection> makeAccepted(const std::string& name, bool privileged, int fd,
                                                                  PeerCredentials peer);
    void sendCall(std::string_view selector, std::vector<foundation::ObjectPtr> args, bool expectsReply,
                  RemoteObjectProxy::ReplyDecoder decoder, ErrorHandler errorHandler);
    // Before resume(): what this connection holds is counted in `budget`, as `user`'s.
    void setBufferBudget(std::shared_ptr<BufferBudget> budget, uid_t user);

private:
    struct State;
    friend struct ConnectionInternals;
    explicit Connection(std::unique_ptr<State> state);
    static std::shared_ptr<Connection> make(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace xpc
