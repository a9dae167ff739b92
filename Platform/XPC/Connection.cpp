/*
 * Runs a connection over a transport: setters and getters guard the shared State under its mutex,
 * sendCall encodes arguments, records a Pending entry keyed by sequence and queues a frame, and
 * the transport's callbacks return through State to parse frames on the connection's queue.
 * Incoming calls are checked and dispatched to the exported object with a one-shot reply sink;
 * incoming replies are matched to their Pending entry and decoded. Invalidation and interruption
 * both take the pending entries under the lock and report errors on the queue afterwards;
 * invalidation is final, while an interrupted client restarts its transport on its next send.
 */
#include "XPC/Connection.h"

#include <atomic>

#include "XPC/ArgumentCodec.h"
#include "XPC/CallDecoder.h"
#include "ConnectionState.h"
#include "XPC/Log.h"
#include "XPC/Message.h"

namespace xpc {
namespace {

// Every connection error uses the Cocoa error domain; only the code varies.
foundation::ErrorPtr connectionError(std::int64_t code) {
    return foundation::Error::make(std::string(foundation::kCocoaErrorDomain), code);
}

// Points at the waiting message of the call being handled on this thread, so holdCurrentCall() can
// hand out a share of it; null outside handleCall.
thread_local const std::shared_ptr<WaitingMessage>* tCurrentCall = nullptr;

// On the connection's queue: tells each call's error handler that its reply will not come.
template <class Awaited>
void failAll(Awaited& awaited, std::int64_t code) {
    // Entries sent without an error handler are passed over silently.
    for (auto& [seq, p] : awaited)
        if (p.errorHandler) p.errorHandler(connectionError(code));
}

}  // namespace

Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::make(std::unique_ptr<State> state) {
    // State's self and the transport's owner are set before the pointer is returned, so callbacks
    // and reply sinks can reach the connection from the first frame.
    std::shared_ptr<Connection> c(new Connection(std::move(state)));
    c->state_->self = c;
    c->state_->transport.setOwner(c);
    return c;
}

std::shared_ptr<Connection> Connection::initWithMachServiceName(const std::string& name, ConnectionOptions options) {
    const bool privileged = (options & kConnectionPrivileged) != 0;
    return make(std::make_unique<State>(name, privileged, false, "xpc.connection." + name));
}

std::shared_ptr<Connection> Connection::makeAccepted(const std::string& name, bool privileged, int fd,
                                                     PeerCredentials peer) {
    // Each accepted peer gets its own queue label, told apart by the peer's pid.
    auto st =
        std::make_unique<State>(name, privileged, true, "xpc.connection." + name + ".peer" + std::to_string(peer.pid));
    {
        // The socket is adopted under the State lock, before the Connection exists to share it.
        std::lock_guard lock(st->m);
        st->transport.adoptLocked(fd, std::move(peer));
    }
    return make(std::move(st));
}

void Connection::setBufferBudget(std::shared_ptr<BufferBudget> budget, uid_t user) {
    std::lock_guard lock(state_->m);
    // The budget can only be set before resume(); afterwards the call is ignored.
    if (state_->resumed) return;
    state_->transport.setBudgetLocked(std::move(budget), user);
}

const std::string& Connection::serviceName() const { return state_->name; }
bool Connection::isPrivileged() const { return state_->privileged; }
const std::shared_ptr<dispatch::Queue>& Connection::queue() const { return state_->queue; }

void Connection::setExportedInterface(std::shared_ptr<Interface> interface) {
    std::lock_guard lock(state_->m);
    state_->exportedInterface = std::move(interface);
}
std::shared_ptr<Interface> Connection::exportedInterface() const {
    std::lock_guard lock(state_->m);
    return state_->exportedInterface;
}
void Connection::setExportedObject(foundation::ObjectPtr object) {
    std::lock_guard lock(state_->m);
    // The object replaced goes with `object`, after the lock.
    if (state_->phase != State::Phase::Invalidated) state_->exportedObject.swap(object);
}
foundation::ObjectPtr Connection::exportedObject() const {
    std::lock_guard lock(state_->m);
    return state_->exportedObject;
}
void Connection::setRemoteObjectInterface(std::shared_ptr<Interface> interface) {
    std::lock_guard lock(state_->m);
    state_->remoteInterface = std::move(interface);
}
std::shared_ptr<Interface> Connection::remoteObjectInterface() const {
    std::lock_guard lock(state_->m);
    return state_->remoteInterface;
}
void Connection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->m);
    // After invalidation the handler is not stored; the old handler swapped out, or the refused
    // new one, is destroyed outside the lock.
    if (state_->phase != State::Phase::Invalidated) state_->invalidationHandler.swap(handler);
}
void Connection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->m);
    if (state_->phase != State::Phase::Invalidated) state_->interruptionHandler.swap(handler);
}

pid_t Connection::processIdentifier() const {
    std::lock_guard lock(state_->m);
    return state_->transport.peerLocked().pid;
}
uid_t Connection::effectiveUserIdentifier() const {
    std::lock_guard lock(state_->m);
    return state_->transport.peerLocked().uid;
}
gid_t Connection::effectiveGroupIdentifier() const {
    std::lock_guard lock(state_->m);
    return state_->transport.peerLocked().gid;
}
int Connection::peerProcessDescriptor() const {
    std::lock_guard lock(state_->m);
    return state_->transport.peerLocked().pidfd;
}
Connection::PeerCredentials Connection::peerCredentials() const {
    std::lock_guard lock(state_->m);
    return state_->transport.peerLocked();
}
int Connection::peerProcessDescriptorError() const {
    std::lock_guard lock(state_->m);
    return state_->transport.peerLocked().pidfdError;
}

bool Connection::isInvalidated() const {
    std::lock_guard lock(state_->m);
    return state_->phase == State::Phase::Invalidated;
}

// Yields null except while a call is handled on this thread; holding the returned pointer keeps
// that call's waiting message alive after the handler returns.
std::shared_ptr<void> Connection::holdCurrentCall() {
    if (!tCurrentCall) return nullptr;
    return *tCurrentCall;
}

foundation::ObjectPtr Connection::remoteObjectProxy() { return remoteObjectProxyWithErrorHandler(nullptr); }

foundation::ObjectPtr Connection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
    auto remote = remoteObjectInterface();
    // Without a remote interface a bare proxy with no protocol is made: it responds to no
    // selector, and sendCall fails every message with an invalid-connection error.
    std::shared_ptr<RemoteObjectProxy> proxy =
        remote ? remote->protocol().makeProxy() : std::make_shared<RemoteObjectProxy>();
    proxy->attach(state_->owner(), remote ? &remote->protocol() : nullptr, std::move(handler));
    return proxy;
}

void Connection::resume() {
    std::lock_guard lock(state_->m);
    // Resuming twice or after invalidation does nothing, so the transport is started here only
    // once.
    if (state_->resumed || state_->phase == State::Phase::Invalidated) return;
    state_->resumed = true;
    state_->phase = State::Phase::Active;
    state_->transport.startLocked();
}

void Connection::invalidate() { state_->invalidate(); }

// ---- what the transport tells -----------------------------------------------------------------

// The reader runs the message itself when the queue is free, rather than wake a thread for it;
// it reads on once the message is handled, so the order of the stream is kept.
void Connection::State::frameRead(std::vector<std::uint8_t> body, std::shared_ptr<WaitingMessage> waiting) {
    // The lambda holds a strong pointer to the connection, so State survives until the body is
    // handled.
    queue->runHereOrAsync([me = owner(), waiting = std::move(waiting), b = std::move(body)]() mutable {
        me->state_->handleBody(std::move(b), std::move(waiting));
    });
}

void Connection::State::streamEndedLater(std::string refusal) {
    queue->async([me = owner(), refusal = std::move(refusal)] {
        // An empty refusal means the peer closed the stream; any text is a refusal that
        // invalidates the connection with that reason logged.
        if (refusal.empty()) me->state_->peerGone();
        else me->state_->refuse(refusal);
    });
}

void Connection::State::notServed(bool locked) {
    // When the caller already holds the State lock, invalidation is deferred to the queue, since
    // invalidate() takes the same lock.
    if (locked) queue->async([me = owner()] { me->invalidate(); });
    else invalidate();
}

// ---- the call side -----------------------------------------------------------------------------

Connection::State::Awaited Connection::State::dropAwaitedLocked() {
    Awaited awaited;
    // Swapping the pending entries out lets their error handlers run later without the lock;
    // queued output is dropped with them.
    awaited.swap(pending);
    transport.dropOutputLocked();
    return awaited;
}

void Connection::State::invalidate() {
    Awaited awaited;
    std::function<void()> handler, dropped;
    {
        std::lock_guard lock(m);
        // Invalidation happens once; later calls, including those from peerGone or refuse, return
        // here.
        if (phase == Phase::Invalidated) return;
        phase = Phase::Invalidated;
        awaited = dropAwaitedLocked();
        transport.shutDownLocked();
        handler = std::move(invalidationHandler);
        // The interruption handler is cleared but not called; it is destroyed when this scope
        // ends, outside the lock.
        dropped.swap(interruptionHandler);
    }
    queue->async([me = owner(), awaited = std::move(awaited), handler = std::move(handler)]() mutable {
        // Every waiting caller first hears the invalid-connection error, then the invalidation
        // handler runs, both on the connection's queue in that order.
        failAll(awaited, kConnectionInvalidError);
        awaited.clear();
        if (handler) handler();
        handler = nullptr;
        // Breaks the cycles an exported object or a handler may hold through the connection. It
        // is released outside the lock: what it holds may call back into this connection.
        foundation::ObjectPtr exported;
        {
            std::lock_guard lock(me->state_->m);
            exported.swap(me->state_->exportedObject);
        }
    });
}

void Connection::State::peerGone() {
    // On the accepting side losing the peer invalidates; a client only moves to Interrupted and
    // may connect again on its next send.
    if (server) {
        invalidate();
        return;
    }
    Awaited awaited;
    std::function<void()> handler;
    {
        std::lock_guard lock(m);
        if (phase == Phase::Invalidated) return;
        phase = Phase::Interrupted;
        awaited = dropAwaitedLocked();
        // Copied rather than moved, so the handler runs again on each later interruption.
        handler = interruptionHandler;
    }
    queue->async([awaited = std::move(awaited), handler = std::move(handler)]() mutable {
        failAll(awaited, kConnectionInterruptedError);
        if (handler) handler();
    });
}

void Connection::State::refuse(const std::string& why) {
    log("refused a message on " + name + ": " + why + "; connection invalidated");
    invalidate();
}

void Connection::State::handleBody(std::vector<std::uint8_t> body, std::shared_ptr<WaitingMessage> waiting) {
    {
        std::lock_guard lock(m);
        // A body read before invalidation but handled after it is dropped unparsed.
        if (phase == Phase::Invalidated) return;
    }
    std::string why;
    auto message = Message::parse(body.data(), body.size(), why);
    if (!message) {
        refuse("malformed frame (" + why + ")");
        return;
    }
    if (message->kind == Message::Kind::Call) {
        const auto* saved = tCurrentCall;
        // The waiting message is exposed only for the span of handleCall; the saved pointer
        // restores any outer value afterwards.
        tCurrentCall = &waiting;
        handleCall(*message);
        tCurrentCall = saved;
    } else {
        // A reply is done waiting once it is read: let go of it before its handler runs, which
        // may well wake the thread that sends the next call on this connection.
        waiting.reset();
        handleReply(*message);
    }
}

void Connection::State::handleCall(Message& message) {
    std::shared_ptr<Interface> interface;
    foundation::ObjectPtr target;
    {
        std::lock_guard lock(m);
        interface = exportedInterface;
        target = exportedObject;
    }
    // A connection exporting nothing treats every call as an unknown selector and is refused.
    if (!interface) {
        refuse("unknown selector " + message.selector);
        return;
    }
    std::string why;
    auto call = decodeCall(message, *interface, why);
    if (!call) {
        refuse(why);
        return;
    }
    // A well-formed call with no target is only logged: the connection stays up, and a caller
    // expecting a reply gets none.
    if (!target) {
        log("no exported object on " + name + " for " + message.selector + "; call dropped");
        return;
    }
    ReplySink sink;
    if (call->method->hasReply) {
        // The flag is shared by every copy of the sink, so only the first invocation sends,
        // however often it is copied.
        auto done = std::make_shared<std::atomic<bool>>(false);
        sink = [weak = self, done, seq = message.sequence,
                sel = message.selector](std::vector<foundation::ObjectPtr> objs) {
            if (done->exchange(true)) {
                log("reply to " + sel + " given twice; the second is dropped");
                return;
            }
            // The sink holds the connection weakly; once the connection is gone, a late reply is
            // dropped.
            if (auto me = weak.lock()) me->state_->sendReply(seq, sel, std::move(objs));
        };
    }
    std::size_t bad = 0;
    // invoke reports a rejected argument's index in `bad`; none of the outcomes below refuse the
    // connection, they only log.
    switch (call->method->invoke(*target, call->objects, std::move(sink), bad)) {
        case InvokeResult::Invoked: break;
        case InvokeResult::ArgumentMissing:
            log("call " + message.selector + " dropped on " + name + ": argument " + std::to_string(bad) +
                " decodes to no object of its kind");
            break;
        case InvokeResult::TargetDoesNotConform:
            log("exported object on " + name + " does not implement " + message.selector + "; call dropped");
            break;
    }
}

void Connection::State::handleReply(Message& message) {
    Pending p;
    {
        std::lock_guard lock(m);
        auto it = pending.find(message.sequence);
        if (it != pending.end()) {
            p = std::move(it->second);
            pending.erase(it);
        }
    }
    // sendCall sets a decoder on every Pending it records, so none here means no entry matched
    // this sequence, and the connection is refused.
    if (!p.decoder) {
        refuse("reply to no message sent");
        return;
    }
    std::string why;
    auto objects = decodeReplyValues(message, p.replyClasses, why);
    if (!objects) {
        // The waiting caller hears a reply-invalid error before the whole connection is refused.
        if (p.errorHandler) p.errorHandler(connectionError(kConnectionReplyInvalidError));
        refuse("reply to " + p.selector + ": " + why);
        return;
    }
    // A reply whose count and classes pass but that the caller's decoder rejects costs only that
    // call, not the connection.
    if (!p.decoder(*objects)) {
        log("reply to " + p.selector + " on " + name + " holds a value of the wrong kind; dropped");
        if (p.errorHandler) p.errorHandler(connectionError(kConnectionReplyInvalidError));
    }
}

namespace {
// Null objects become empty slots, which the decoders read back as null; the first value that
// cannot be archived stops encoding.
bool encodeAll(const std::vector<foundation::ObjectPtr>& objects, Message& m, std::string& why) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i]) {
            m.arguments.emplace_back();
            continue;
        }
        auto bytes = ArgumentCodec::encode(objects[i]);
        if (!bytes) {
            why = "value " + std::to_string(i) + " cannot be archived: " + bytes.error()->description();
            return false;
        }
        m.arguments.emplace_back(std::move(bytes.value()));
    }
    return true;
}
}  // namespace

void Connection::State::sendReply(std::uint64_t sequence, const std::string& selector,
                                  std::vector<foundation::ObjectPtr> objects) {
    Message msg;
    msg.kind = Message::Kind::Reply;
    msg.sequence = sequence;
    std::string why;
    if (!encodeAll(objects, msg, why)) {
        log("reply to " + selector + " on " + name + " not sent: " + why);
        return;
    }
    auto frame = msg.frame();
    // The header is left out of the compared size, so the limit applies to the message body alone.
    if (frame.size() - kFrameHeaderSize > maximumMessageSize()) {
        log("reply to " + selector + " on " + name + " not sent: over the size limit");
        return;
    }
    std::lock_guard lock(m);
    // Only an Active connection sends replies; an interrupted or invalidated one discards the
    // encoded frame.
    if (phase != Phase::Active) return;
    // Once a write has failed nothing more is queued on this transport.
    if (transport.writeFailedLocked()) return;
    if (!transport.sendLocked(std::move(frame)))
        log("reply to " + selector + " on " + name + " not sent: the peer does not read");
}

void Connection::sendCall(std::string_view selector, std::vector<foundation::ObjectPtr> args, bool expectsReply,
                          RemoteObjectProxy::ReplyDecoder decoder, ErrorHandler errorHandler) {
    State& st = *state_;
    // Failures are reported on the connection's queue, not on the caller's stack; the handler is
    // moved in, so at most one failure reaches it.
    auto fail = [&](std::int64_t code) {
        if (errorHandler) st.queue->async([h = std::move(errorHandler), code] { h(connectionError(code)); });
    };
    auto remote = remoteObjectInterface();
    // An early check without the lock; the phase is checked again under the lock below, as
    // invalidation may happen meanwhile.
    if (isInvalidated()) {
        fail(kConnectionInvalidError);
        return;
    }
    const MethodDescriptor* method = remote ? remote->method(selector) : nullptr;
    if (!method) {
        log(std::string(selector) + " is not in the remote interface of " + st.name + "; not sent");
        fail(kConnectionInvalidError);
        return;
    }
    Message m;
    m.kind = Message::Kind::Call;
    m.selector = std::string(selector);
    std::string why;
    if (!encodeAll(args, m, why)) {
        log(m.selector + " on " + st.name + " not sent: " + why);
        fail(kConnectionInvalidError);
        return;
    }
    State::Pending p;
    if (expectsReply) {
        p.selector = m.selector;
        // Without a decoder any reply that decodes against the reply classes is accepted.
        p.decoder = decoder ? std::move(decoder) : [](std::vector<foundation::ObjectPtr>&) { return true; };
        p.errorHandler = errorHandler;
        // One class set per reply argument of the method, looked up with the reply flag set.
        for (std::size_t i = 0; i < method->replyArguments.size(); ++i)
            p.replyClasses.push_back(remote->classesForSelector(selector, i, true));
    }
    std::lock_guard lock(st.m);
    if (st.phase == State::Phase::Invalidated) {
        fail(kConnectionInvalidError);
        return;
    }
    // Only reply-expecting calls take a sequence number; the peer's decodeCall checks the sequence
    // against the method's reply flag.
    if (expectsReply) m.sequence = st.nextSequence++;
    auto frame = m.frame();
    // A frame over the body limit, or one the transport would not take now, is refused before any
    // Pending is recorded, so nothing waits for a frame never queued.
    if (frame.size() - kFrameHeaderSize > maximumMessageSize() || !st.transport.wouldTakeLocked(frame.size())) {
        log(m.selector + " on " + st.name + " not sent: over the size limit");
        fail(kConnectionInvalidError);
        return;
    }
    // Recorded under the same lock as the send, so handleReply, which takes this lock, cannot look
    // for the entry before it exists.
    if (expectsReply) st.pending.emplace(m.sequence, std::move(p));
    // Checked above: the frame fits.
    const bool queued = st.transport.sendLocked(std::move(frame));
    if (!queued) log(m.selector + " on " + st.name + " not sent: the peer does not read");
    // The next message after the link broke connects again.
    if (st.phase == State::Phase::Interrupted && !st.transport.runningLocked()) {
        st.phase = State::Phase::Active;
        st.transport.startLocked();
    }
}

// ---- proxies -------------------------------------------------------------------------------

void RemoteObjectProxy::attach(std::shared_ptr<Connection> connection, const ProtocolDescriptor* protocol,
                               ErrorHandler errorHandler) {
    // The proxy holds the connection strongly, keeping it alive as long as the proxy lives.
    connection_ = std::move(connection);
    protocol_ = protocol;
    errorHandler_ = std::move(errorHandler);
}

bool RemoteObjectProxy::respondsToSelector(std::string_view selector) const {
    return protocol_ && protocol_->find(selector) != nullptr;
}

bool RemoteObjectProxy::conformsToProtocol(std::string_view protocolName) const {
    return protocol_ && protocol_->conformsTo(protocolName);
}

void RemoteObjectProxy::sendMessage(std::string_view selector, std::vector<foundation::ObjectPtr> args,
                                    bool expectsReply, ReplyDecoder decoder) {
    // A proxy never attached drops every message without reporting an error.
    if (!connection_) return;
    connection_->sendCall(selector, std::move(args), expectsReply, std::move(decoder), errorHandler_);
}

}  // namespace xpc
