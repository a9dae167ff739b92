#include "XPC/Connection.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "XPC/ArgumentCodec.h"
#include "XPC/CallDecoder.h"
#include "XPC/Log.h"
#include "XPC/Message.h"
#include "XPC/PeerCredentials.h"
#include "XPC/Reactor.h"
#include "XPC/ServiceDirectory.h"

namespace xpc {
namespace {

// Bytes waiting to be written before a peer that does not read is given up on.
constexpr std::size_t kMaxPendingOutput = 64u << 20;
// Reads per event before other sockets get their turn.
constexpr int kReadsPerTurn = 16;
constexpr std::size_t kReadChunk = 64 * 1024;

foundation::ErrorPtr connectionError(std::int64_t code) {
    return foundation::Error::make(std::string(foundation::kCocoaErrorDomain), code);
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

struct Connection::State {
    enum class Phase { Suspended, Connecting, Connected, Interrupted, Invalidated };
    struct Pending {
        std::string selector;
        RemoteObjectProxy::ReplyDecoder decoder;
        ErrorHandler errorHandler;
        std::vector<ClassNameSet> replyClasses;
    };

    std::string name;
    bool privileged = false;
    bool server = false;
    std::shared_ptr<dispatch::Queue> queue;

    mutable std::mutex m;
    Phase phase = Phase::Suspended;
    bool resumed = false;
    // A socket is open or being connected.
    bool ioRunning = false;
    int fd = -1;
    std::uint64_t token = 0;  // the reactor registration of `fd`
    std::deque<std::vector<std::uint8_t>> out;
    std::size_t outOffset = 0;
    std::size_t outBytes = 0;
    bool writeFailed = false;
    // Messages read and not yet handled, and their bytes.
    std::size_t waitingMessages = 0;
    std::size_t waitingBytes = 0;
    bool readPaused = false;
    bool readStopped = false;
    // The listener's budget, and what this connection holds of it.
    std::shared_ptr<BufferBudget> budget;
    uid_t budgetUser = 0;
    std::size_t charged = 0;
    std::size_t readerBytes = 0;  // reader.buffered(), for the budget
    bool budgetHeld = false;
    bool peerHungUp = false;
    std::map<std::uint64_t, Pending> pending;
    std::uint64_t nextSequence = 1;
    std::shared_ptr<Interface> exportedInterface;
    std::shared_ptr<Interface> remoteInterface;
    foundation::ObjectPtr exportedObject;
    std::function<void()> invalidationHandler;
    std::function<void()> interruptionHandler;
    PeerCredentials peer;

    // The reactor thread's own.
    FrameReader reader;
    bool endOfStream = false;
};

// The reactor's handle on a connection; holds it while its socket is registered.
struct Connection::IO : Reactor::Handler {
    explicit IO(std::shared_ptr<Connection> c) : connection(std::move(c)) {}
    void onEvents(std::uint32_t events) override {
        auto keep = connection;
        keep->onSocketEvents(events);
    }
    std::shared_ptr<Connection> connection;
};

// One message read and not yet handled; it stops counting when the last holder lets go.
struct Connection::Waiting {
    Waiting(std::shared_ptr<Connection> c, std::size_t b) : connection(std::move(c)), bytes(b) {}
    ~Waiting() { connection->messageHandled(bytes); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    std::shared_ptr<Connection> connection;
    std::size_t bytes;
};

namespace {
thread_local const std::shared_ptr<Connection::Waiting>* tCurrentCall = nullptr;
}  // namespace

Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}

Connection::~Connection() {
    // A registered socket keeps its connection alive, so only an unregistered one is left here.
    closeFd(state_->fd);
    closeFd(state_->peer.pidfd);
    if (auto& budget = state_->budget) {
        budget->forget(state_->budgetUser, this);
        for (auto& w : budget->adjust(state_->budgetUser, -static_cast<std::ptrdiff_t>(state_->charged)))
            Reactor::shared().post([w] {
                if (auto c = w.lock()) c->pump();
            });
    }
}

void Connection::setBufferBudget(std::shared_ptr<BufferBudget> budget, uid_t user) {
    std::lock_guard lock(state_->m);
    if (state_->budget || state_->resumed) return;
    state_->budget = std::move(budget);
    state_->budgetUser = user;
}

// With the state locked.
void Connection::rechargeLocked() {
    State& st = *state_;
    if (!st.budget) return;
    const std::size_t holds = st.outBytes + st.waitingBytes + st.readerBytes;
    std::vector<std::weak_ptr<Connection>> wake;
    if (holds != st.charged) {
        wake = st.budget->adjust(st.budgetUser, static_cast<std::ptrdiff_t>(holds) - static_cast<std::ptrdiff_t>(st.charged));
        st.charged = holds;
    }
    // Held back, it may take one message again once it holds nothing itself.
    if (st.budgetHeld && st.outBytes == 0 && st.waitingMessages == 0) {
        st.budgetHeld = false;
        wake.push_back(self());
    }
    for (auto& w : wake)
        Reactor::shared().post([w = std::move(w)] {
            if (auto c = w.lock()) c->pump();
        });
}

// With the state locked.
bool Connection::mayTakeLocked(bool reading) {
    State& st = *state_;
    if (!st.budget || st.peerHungUp) return true;
    const bool drained = st.outBytes == 0 && st.waitingMessages == 0;
    const bool holdsNothing = drained && (!reading || st.readerBytes < kReadChunk);
    if (st.budget->takeOrHold(st.budgetUser, this, self(), holdsNothing, drained)) {
        st.budgetHeld = false;
        return true;
    }
    st.budgetHeld = true;
    // Held back, its replies still go out and a hang-up is still heard.
    armLocked();
    return false;
}

std::shared_ptr<Connection> Connection::initWithMachServiceName(const std::string& name, ConnectionOptions options) {
    auto st = std::make_unique<State>();
    st->name = name;
    st->privileged = (options & kConnectionPrivileged) != 0;
    st->queue = dispatch::Queue::makeSerial("xpc.connection." + name);
    return std::make_shared<Connection>(std::move(st));
}

std::shared_ptr<Connection> Connection::makeAccepted(const std::string& name, bool privileged, int fd,
                                                     PeerCredentials peer) {
    auto st = std::make_unique<State>();
    st->name = name;
    st->privileged = privileged;
    st->server = true;
    st->fd = fd;
    st->peer = peer;
    st->queue = dispatch::Queue::makeSerial("xpc.connection." + name + ".peer" + std::to_string(peer.pid));
    return std::make_shared<Connection>(std::move(st));
}

std::shared_ptr<Connection> Connection::self() { return std::static_pointer_cast<Connection>(shared_from_this()); }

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
    if (state_->phase != State::Phase::Invalidated) state_->invalidationHandler.swap(handler);
}
void Connection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->m);
    if (state_->phase != State::Phase::Invalidated) state_->interruptionHandler.swap(handler);
}

pid_t Connection::processIdentifier() const {
    std::lock_guard lock(state_->m);
    return state_->peer.pid;
}
uid_t Connection::effectiveUserIdentifier() const {
    std::lock_guard lock(state_->m);
    return state_->peer.uid;
}
gid_t Connection::effectiveGroupIdentifier() const {
    std::lock_guard lock(state_->m);
    return state_->peer.gid;
}
int Connection::peerProcessDescriptor() const {
    std::lock_guard lock(state_->m);
    return state_->peer.pidfd;
}
Connection::PeerCredentials Connection::peerCredentials() const {
    std::lock_guard lock(state_->m);
    return state_->peer;
}
int Connection::peerProcessDescriptorError() const {
    std::lock_guard lock(state_->m);
    return state_->peer.pidfdError;
}

bool Connection::isInvalidated() const {
    std::lock_guard lock(state_->m);
    return state_->phase == State::Phase::Invalidated;
}

std::shared_ptr<void> Connection::holdCurrentCall() {
    if (!tCurrentCall) return nullptr;
    return *tCurrentCall;
}

foundation::ObjectPtr Connection::remoteObjectProxy() { return remoteObjectProxyWithErrorHandler(nullptr); }

foundation::ObjectPtr Connection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
    auto remote = remoteObjectInterface();
    std::shared_ptr<RemoteObjectProxy> proxy =
        remote ? remote->protocol().makeProxy() : std::make_shared<RemoteObjectProxy>();
    proxy->attach(self(), remote ? &remote->protocol() : nullptr, std::move(handler));
    return proxy;
}

void Connection::resume() {
    std::lock_guard lock(state_->m);
    if (state_->resumed || state_->phase == State::Phase::Invalidated) return;
    state_->resumed = true;
    state_->phase = state_->server ? State::Phase::Connected : State::Phase::Connecting;
    startIO();
}

namespace {

// Connects to the service's socket; -1 with the reason when it is not there or not trusted.
int connectToService(const std::string& name, bool privileged, Connection::PeerCredentials& peer, std::string& why) {
    auto path = ServiceDirectory::socketPath(name, privileged, false, why);
    if (!path) return -1;
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0) {
        why = "service " + name + " not found (" + *path + ": " + std::strerror(errno) + ")";
        return -1;
    }
    if (!S_ISSOCK(st.st_mode)) {
        why = *path + " is not a socket";
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        why = "service " + name + " not reachable: " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!readPeerCredentials(fd, peer)) {
        why = "no credentials for the peer of " + name + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    const uid_t me = ServiceDirectory::expectedPeerUser();
    const bool trusted = privileged ? (peer.uid == 0 || peer.uid == ::geteuid()) : peer.uid == me;
    if (!trusted) {
        why = "service " + name + " runs as user " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) +
              ")";
        closeFd(peer.pidfd);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// With the state locked.
void Connection::startIO() {
    State& st = *state_;
    st.ioRunning = true;
    st.writeFailed = st.readPaused = st.readStopped = false;
    if (st.server) {
        ::fcntl(st.fd, F_SETFL, ::fcntl(st.fd, F_GETFL) | O_NONBLOCK);
        flushLocked();
        st.token = Reactor::shared().add(st.fd, EPOLLIN | (st.out.empty() ? 0u : std::uint32_t(EPOLLOUT)), std::make_shared<IO>(self()));
        if (st.token == 0) {
            log("connection on " + st.name + " not served: " + std::strerror(errno));
            st.queue->async([me = self()] { me->invalidate(); });
        }
        return;
    }
    // connect() may wait on a listener's full backlog: never on the reactor thread.
    dispatch::Queue::global()->async([me = self()] {
        PeerCredentials peer;
        std::string why;
        int fd = connectToService(me->state_->name, me->state_->privileged, peer, why);
        if (fd < 0) {
            log("connection to " + me->state_->name + " failed: " + why);
            {
                std::lock_guard lock(me->state_->m);
                me->state_->ioRunning = false;
            }
            me->invalidate();
            return;
        }
        me->connected(fd, peer);
    });
}

void Connection::connected(int fd, PeerCredentials peer) {
    State& st = *state_;
    std::lock_guard lock(st.m);
    if (st.phase == State::Phase::Invalidated) {
        ::close(fd);
        closeFd(peer.pidfd);
        st.ioRunning = false;
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    st.fd = fd;
    st.phase = State::Phase::Connected;
    closeFd(st.peer.pidfd);
    st.peer = peer;
    // What was sent while connecting goes out now; the reactor takes the rest.
    flushLocked();
    st.token = Reactor::shared().add(fd, EPOLLIN | (st.out.empty() ? 0u : std::uint32_t(EPOLLOUT)), std::make_shared<IO>(self()));
    if (st.token == 0) {
        log("connection to " + st.name + " not served: " + std::strerror(errno));
        closeFd(st.fd);
        st.ioRunning = false;
        st.queue->async([me = self()] { me->peerGone(); });
    }
}

// With the state locked. Writes what the socket takes now, never waiting.
void Connection::flushLocked() {
    State& st = *state_;
    if (st.fd < 0 || st.writeFailed) return;
    while (!st.out.empty()) {
        auto& front = st.out.front();
        ssize_t n = ::send(st.fd, front.data() + st.outOffset, front.size() - st.outOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // The peer is gone or stopped reading for good; the read side reports the end.
            st.writeFailed = true;
            st.out.clear();
            st.outBytes = st.outOffset = 0;
            break;
        }
        st.outOffset += static_cast<std::size_t>(n);
        st.outBytes -= static_cast<std::size_t>(n);
        if (st.outOffset == front.size()) {
            st.out.pop_front();
            st.outOffset = 0;
        }
    }
    rechargeLocked();
}

// With the state locked: asks the reactor for the next event this socket needs.
void Connection::armLocked() {
    State& st = *state_;
    if (st.fd < 0 || st.token == 0) return;
    std::uint32_t events = 0;
    if (!st.readPaused && !st.readStopped && !st.budgetHeld) events |= EPOLLIN;
    if (!st.out.empty() && !st.writeFailed) events |= EPOLLOUT;
    if (st.budgetHeld) events |= EPOLLHUP;
    Reactor::shared().arm(st.fd, st.token, events);
}

void Connection::onSocketEvents(std::uint32_t events) {
    State& st = *state_;
    {
        std::lock_guard lock(st.m);
        if (st.fd < 0) return;
        // A peer gone for good reads no reply: what it sent is read to the end regardless.
        if (events & (EPOLLERR | EPOLLHUP)) st.peerHungUp = true;
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) flushLocked();
        if (st.readPaused || st.readStopped) {
            armLocked();
            return;
        }
        if (st.budgetHeld && !mayTakeLocked(true)) return;
    }
    pump();
}

// On the reactor thread: hands on what is buffered, then reads until the socket is empty, the
// connection's bound is reached or the stream ends.
void Connection::pump() {
    State& st = *state_;
    int fd;
    {
        std::lock_guard lock(st.m);
        fd = st.fd;
    }
    if (fd < 0) return;
    static thread_local std::vector<std::uint8_t> buf(kReadChunk);
    // A read that did not fill the buffer most likely emptied the socket: the next event says
    // whether more came, which saves a read that would only fail with EAGAIN.
    bool drained = false;
    for (int reads = 0;;) {
        if (!deliverBuffered()) return;
        if (st.endOfStream) {
            finishReading();
            return;
        }
        if (drained || reads++ == kReadsPerTurn) break;
        {
            std::lock_guard lock(st.m);
            if (!mayTakeLocked(true)) return;
        }
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            st.reader.feed(buf.data(), static_cast<std::size_t>(n));
            drained = static_cast<std::size_t>(n) < buf.size();
            std::lock_guard lock(st.m);
            st.readerBytes = st.reader.buffered();
            rechargeLocked();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        st.endOfStream = true;  // end of stream or a reset
    }
    std::lock_guard lock(st.m);
    armLocked();
}

// On the reactor thread: queues the buffered messages; false once reading must stop here
// (the bound is reached, or the stream cannot go on).
bool Connection::deliverBuffered() {
    State& st = *state_;
    std::vector<std::uint8_t> body;
    std::size_t announced = 0;
    for (;;) {
        {
            std::lock_guard lock(st.m);
            if (st.readStopped || st.phase == State::Phase::Invalidated) return false;
            if (st.waitingMessages >= kMaxWaitingIncomingMessages || st.waitingBytes >= kMaxWaitingIncomingBytes) {
                st.readPaused = true;
                return false;
            }
            if (!mayTakeLocked(false)) return false;
        }
        auto status = st.reader.next(body, announced);
        if (status == FrameReader::Status::NeedMore) return true;
        if (status == FrameReader::Status::Oversized) {
            {
                std::lock_guard lock(st.m);
                st.readStopped = true;
            }
            auto size = std::to_string(announced);
            st.queue->async([me = self(), size] { me->refuse("frame of " + size + " bytes is over the size limit"); });
            return false;
        }
        const std::size_t bytes = body.size();
        {
            std::lock_guard lock(st.m);
            ++st.waitingMessages;
            st.waitingBytes += bytes;
            st.readerBytes = st.reader.buffered();
            rechargeLocked();
        }
        auto waiting = std::make_shared<Waiting>(self(), bytes);
        st.queue->async([waiting, b = std::move(body)]() mutable {
            waiting->connection->handleBody(std::move(b), waiting);
        });
        body = {};
    }
}

void Connection::messageHandled(std::size_t bytes) {
    State& st = *state_;
    bool resume = false;
    {
        std::lock_guard lock(st.m);
        --st.waitingMessages;
        st.waitingBytes -= bytes;
        rechargeLocked();
        if (st.readPaused && st.waitingMessages <= kMaxWaitingIncomingMessages / 2 &&
            st.waitingBytes <= kMaxWaitingIncomingBytes / 2) {
            st.readPaused = false;
            resume = st.fd >= 0;
        }
    }
    // The buffered messages go first, on the reactor thread that owns the buffer.
    if (resume) Reactor::shared().post([me = self()] { me->pump(); });
}

// On the reactor thread, once everything read before the end has been queued.
void Connection::finishReading() {
    State& st = *state_;
    const bool truncated = st.reader.buffered() > 0;
    closeSocket();
    // Frames read before the end are handled first: the loss is reported after them.
    if (truncated) st.queue->async([me = self()] { me->refuse("truncated frame at end of stream"); });
    else st.queue->async([me = self()] { me->peerGone(); });
}

// On the reactor thread.
void Connection::closeSocket() {
    State& st = *state_;
    std::shared_ptr<Reactor::Handler> registration;
    {
        std::lock_guard lock(st.m);
        if (st.fd >= 0) {
            if (st.token) registration = Reactor::shared().remove(st.fd, st.token);
            ::close(st.fd);
        }
        st.fd = -1;
        st.token = 0;
        st.ioRunning = false;
        st.reader = FrameReader();
        st.endOfStream = false;
        st.readerBytes = 0;
        st.budgetHeld = false;
        if (st.budget) st.budget->forget(st.budgetUser, this);
        rechargeLocked();
    }
    // Released here, outside the lock: it may hold the last reference to this connection.
    (void)registration;
}

namespace {

using Awaited = std::map<std::uint64_t, Connection::State::Pending>;

// With the state locked: the calls still awaiting a reply, taken out, and the output that will
// now never go.
Awaited dropAwaitedLocked(Connection::State& st) {
    Awaited awaited;
    awaited.swap(st.pending);
    st.out.clear();
    st.outBytes = st.outOffset = 0;
    return awaited;
}

// On the connection's queue: tells each call's error handler that its reply will not come.
void failAll(Awaited& awaited, std::int64_t code) {
    for (auto& [seq, p] : awaited)
        if (p.errorHandler) p.errorHandler(connectionError(code));
}

}  // namespace

void Connection::invalidate() {
    Awaited pending;
    std::function<void()> handler, dropped;
    bool registered;
    {
        std::lock_guard lock(state_->m);
        if (state_->phase == State::Phase::Invalidated) return;
        state_->phase = State::Phase::Invalidated;
        pending = dropAwaitedLocked(*state_);
        rechargeLocked();
        registered = state_->token != 0;
        // A socket the reactor does not know is ours to close now.
        if (!registered && !state_->ioRunning) closeFd(state_->fd);
        handler = std::move(state_->invalidationHandler);
        dropped.swap(state_->interruptionHandler);
    }
    auto me = self();
    if (registered) Reactor::shared().post([me] { me->closeSocket(); });
    state_->queue->async([me, pending = std::move(pending), handler = std::move(handler)]() mutable {
        failAll(pending, kConnectionInvalidError);
        pending.clear();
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

void Connection::peerGone() {
    if (state_->server) {
        invalidate();
        return;
    }
    Awaited pending;
    std::function<void()> handler;
    {
        std::lock_guard lock(state_->m);
        if (state_->phase == State::Phase::Invalidated) return;
        state_->phase = State::Phase::Interrupted;
        pending = dropAwaitedLocked(*state_);
        rechargeLocked();
        handler = state_->interruptionHandler;
    }
    state_->queue->async([pending = std::move(pending), handler = std::move(handler)]() mutable {
        failAll(pending, kConnectionInterruptedError);
        if (handler) handler();
    });
}

void Connection::refuse(const std::string& why) {
    log("refused a message on " + state_->name + ": " + why + "; connection invalidated");
    invalidate();
}

void Connection::handleBody(std::vector<std::uint8_t> body, const std::shared_ptr<Waiting>& waiting) {
    if (isInvalidated()) return;
    std::string why;
    auto message = Message::parse(body.data(), body.size(), why);
    if (!message) {
        refuse("malformed frame (" + why + ")");
        return;
    }
    if (message->kind == Message::Kind::Call) {
        const auto* saved = tCurrentCall;
        tCurrentCall = &waiting;
        handleCall(*message);
        tCurrentCall = saved;
    } else {
        handleReply(*message);
    }
}

void Connection::handleCall(Message& message) {
    std::shared_ptr<Interface> interface;
    foundation::ObjectPtr target;
    {
        std::lock_guard lock(state_->m);
        interface = state_->exportedInterface;
        target = state_->exportedObject;
    }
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
    if (!target) {
        log("no exported object on " + state_->name + " for " + message.selector + "; call dropped");
        return;
    }
    ReplySink sink;
    if (call->method->hasReply) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<Connection> weak = self();
        sink = [weak, done, seq = message.sequence, sel = message.selector](std::vector<foundation::ObjectPtr> objs) {
            if (done->exchange(true)) {
                log("reply to " + sel + " given twice; the second is dropped");
                return;
            }
            if (auto me = weak.lock()) me->sendReply(seq, sel, std::move(objs));
        };
    }
    std::size_t bad = 0;
    switch (call->method->invoke(*target, call->objects, std::move(sink), bad)) {
        case InvokeResult::Invoked:
            break;
        case InvokeResult::ArgumentMissing:
            log("call " + message.selector + " dropped on " + state_->name + ": argument " + std::to_string(bad) +
                " decodes to no object of its kind");
            break;
        case InvokeResult::TargetDoesNotConform:
            log("exported object on " + state_->name + " does not implement " + message.selector + "; call dropped");
            break;
    }
}

void Connection::handleReply(Message& message) {
    State::Pending p;
    {
        std::lock_guard lock(state_->m);
        auto it = state_->pending.find(message.sequence);
        if (it != state_->pending.end()) {
            p = std::move(it->second);
            state_->pending.erase(it);
        }
    }
    if (!p.decoder) {
        refuse("reply to no message sent");
        return;
    }
    std::string why;
    auto objects = decodeReplyValues(message, p.replyClasses, why);
    if (!objects) {
        if (p.errorHandler) p.errorHandler(connectionError(kConnectionReplyInvalidError));
        refuse("reply to " + p.selector + ": " + why);
        return;
    }
    if (!p.decoder(*objects)) {
        log("reply to " + p.selector + " on " + state_->name + " holds a value of the wrong kind; dropped");
        if (p.errorHandler) p.errorHandler(connectionError(kConnectionReplyInvalidError));
    }
}

namespace {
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

// With the state locked: queues a frame and writes what the socket takes at once.
bool Connection::enqueueFrame(std::vector<std::uint8_t> frame) {
    State& st = *state_;
    if (st.outBytes + frame.size() > kMaxPendingOutput) return false;
    const bool wasEmpty = st.out.empty();
    st.outBytes += frame.size();
    st.out.push_back(std::move(frame));
    if (wasEmpty && st.phase == State::Phase::Connected) {
        flushLocked();
        if (!st.out.empty()) armLocked();
    } else {
        rechargeLocked();
    }
    return true;
}

void Connection::sendReply(std::uint64_t sequence, const std::string& selector, std::vector<foundation::ObjectPtr> objects) {
    Message m;
    m.kind = Message::Kind::Reply;
    m.sequence = sequence;
    std::string why;
    if (!encodeAll(objects, m, why)) {
        log("reply to " + selector + " on " + state_->name + " not sent: " + why);
        return;
    }
    auto frame = m.frame();
    if (frame.size() - kFrameHeaderSize > maximumMessageSize()) {
        log("reply to " + selector + " on " + state_->name + " not sent: over the size limit");
        return;
    }
    std::lock_guard lock(state_->m);
    if (state_->phase != State::Phase::Connected && state_->phase != State::Phase::Connecting) return;
    if (state_->writeFailed) return;
    if (!enqueueFrame(std::move(frame)))
        log("reply to " + selector + " on " + state_->name + " not sent: the peer does not read");
}

void Connection::sendCall(std::string_view selector, std::vector<foundation::ObjectPtr> args, bool expectsReply,
                          RemoteObjectProxy::ReplyDecoder decoder, ErrorHandler errorHandler) {
    auto fail = [&](std::int64_t code) {
        if (errorHandler)
            state_->queue->async([h = std::move(errorHandler), code] { h(connectionError(code)); });
    };
    auto remote = remoteObjectInterface();
    if (isInvalidated()) {
        fail(kConnectionInvalidError);
        return;
    }
    const MethodDescriptor* method = remote ? remote->method(selector) : nullptr;
    if (!method) {
        log(std::string(selector) + " is not in the remote interface of " + state_->name + "; not sent");
        fail(kConnectionInvalidError);
        return;
    }
    Message m;
    m.kind = Message::Kind::Call;
    m.selector = std::string(selector);
    std::string why;
    if (!encodeAll(args, m, why)) {
        log(m.selector + " on " + state_->name + " not sent: " + why);
        fail(kConnectionInvalidError);
        return;
    }
    State::Pending p;
    if (expectsReply) {
        p.selector = m.selector;
        p.decoder = decoder ? std::move(decoder) : [](std::vector<foundation::ObjectPtr>&) { return true; };
        p.errorHandler = errorHandler;
        for (std::size_t i = 0; i < method->replyArguments.size(); ++i)
            p.replyClasses.push_back(remote->classesForSelector(selector, i, true));
    }
    std::lock_guard lock(state_->m);
    if (state_->phase == State::Phase::Invalidated) {
        fail(kConnectionInvalidError);
        return;
    }
    if (expectsReply) m.sequence = state_->nextSequence++;
    auto frame = m.frame();
    if (frame.size() - kFrameHeaderSize > maximumMessageSize() ||
        state_->outBytes + frame.size() > kMaxPendingOutput) {
        log(m.selector + " on " + state_->name + " not sent: over the size limit");
        fail(kConnectionInvalidError);
        return;
    }
    if (expectsReply) state_->pending.emplace(m.sequence, std::move(p));
    if (state_->phase == State::Phase::Interrupted && !state_->ioRunning) {
        state_->phase = State::Phase::Connecting;
        enqueueFrame(std::move(frame));
        startIO();
        return;
    }
    enqueueFrame(std::move(frame));
}

// ---- proxies -------------------------------------------------------------------------------

void RemoteObjectProxy::attach(std::shared_ptr<Connection> connection, const ProtocolDescriptor* protocol,
                               ErrorHandler errorHandler) {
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

void RemoteObjectProxy::sendMessage(std::string_view selector, std::vector<foundation::ObjectPtr> args, bool expectsReply,
                                    ReplyDecoder decoder) {
    if (!connection_) return;
    connection_->sendCall(selector, std::move(args), expectsReply, std::move(decoder), errorHandler_);
}

}  // namespace xpc
