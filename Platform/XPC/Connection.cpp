#include "XPC/Connection.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "XPC/ArgumentCodec.h"
#include "XPC/Log.h"
#include "XPC/Message.h"
#include "XPC/PeerCredentials.h"
#include "XPC/ServiceDirectory.h"

namespace xpc {
namespace {

// Bytes waiting to be written before a peer that does not read is given up on.
constexpr std::size_t kMaxPendingOutput = 64u << 20;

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
    bool ioRunning = false;
    int fd = -1;
    int wakeFd = -1;
    std::deque<std::vector<std::uint8_t>> out;
    std::size_t outOffset = 0;
    std::size_t outBytes = 0;
    std::map<std::uint64_t, Pending> pending;
    std::uint64_t nextSequence = 1;
    std::shared_ptr<Interface> exportedInterface;
    std::shared_ptr<Interface> remoteInterface;
    foundation::ObjectPtr exportedObject;
    std::function<void()> invalidationHandler;
    std::function<void()> interruptionHandler;
    PeerCredentials peer;
};

Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Connection::~Connection() {
    closeFd(state_->fd);
    closeFd(state_->wakeFd);
    closeFd(state_->peer.pidfd);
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
    if (state_->phase != State::Phase::Invalidated) state_->exportedObject = std::move(object);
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
    if (state_->phase != State::Phase::Invalidated) state_->invalidationHandler = std::move(handler);
}
void Connection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->m);
    if (state_->phase != State::Phase::Invalidated) state_->interruptionHandler = std::move(handler);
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

bool Connection::isInvalidated() const {
    std::lock_guard lock(state_->m);
    return state_->phase == State::Phase::Invalidated;
}

foundation::ObjectPtr Connection::remoteObjectProxy() { return remoteObjectProxyWithErrorHandler(nullptr); }

foundation::ObjectPtr Connection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
    auto remote = remoteObjectInterface();
    std::shared_ptr<RemoteObjectProxy> proxy =
        remote ? remote->protocol().makeProxy() : std::make_shared<RemoteObjectProxy>();
    proxy->attach(self(), remote ? &remote->protocol() : nullptr, std::move(handler));
    return proxy;
}

void Connection::wake() {
    std::uint64_t one = 1;
    if (state_->wakeFd >= 0) (void)!::write(state_->wakeFd, &one, sizeof one);
}

void Connection::resume() {
    std::lock_guard lock(state_->m);
    if (state_->resumed || state_->phase == State::Phase::Invalidated) return;
    state_->resumed = true;
    state_->phase = state_->server ? State::Phase::Connected : State::Phase::Connecting;
    startIO();
}

// With the state locked.
void Connection::startIO() {
    state_->ioRunning = true;
    std::thread(&Connection::ioMain, self()).detach();
}

void Connection::invalidate() {
    std::map<std::uint64_t, State::Pending> pending;
    std::function<void()> handler;
    {
        std::lock_guard lock(state_->m);
        if (state_->phase == State::Phase::Invalidated) return;
        state_->phase = State::Phase::Invalidated;
        pending.swap(state_->pending);
        state_->out.clear();
        state_->outBytes = state_->outOffset = 0;
        if (!state_->ioRunning) closeFd(state_->fd);
        handler = std::move(state_->invalidationHandler);
        state_->interruptionHandler = nullptr;
    }
    wake();
    auto me = self();
    state_->queue->async([me, pending = std::move(pending), handler = std::move(handler)]() mutable {
        for (auto& [seq, p] : pending)
            if (p.errorHandler) p.errorHandler(connectionError(kConnectionInvalidError));
        pending.clear();
        if (handler) handler();
        handler = nullptr;
        std::lock_guard lock(me->state_->m);
        // Breaks the cycles an exported object or a handler may hold through the connection.
        me->state_->exportedObject = nullptr;
    });
}

void Connection::peerGone() {
    if (state_->server) {
        invalidate();
        return;
    }
    std::map<std::uint64_t, State::Pending> pending;
    std::function<void()> handler;
    {
        std::lock_guard lock(state_->m);
        if (state_->phase == State::Phase::Invalidated) return;
        state_->phase = State::Phase::Interrupted;
        pending.swap(state_->pending);
        state_->out.clear();
        state_->outBytes = state_->outOffset = 0;
        handler = state_->interruptionHandler;
    }
    state_->queue->async([pending = std::move(pending), handler = std::move(handler)]() mutable {
        for (auto& [seq, p] : pending)
            if (p.errorHandler) p.errorHandler(connectionError(kConnectionInterruptedError));
        if (handler) handler();
    });
}

void Connection::refuse(const std::string& why) {
    log("refused a message on " + state_->name + ": " + why + "; connection invalidated");
    invalidate();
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
        why = "no credentials for the peer of " + name;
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

void Connection::ioMain(std::shared_ptr<Connection> self) {
    State& st = *self->state_;
    int fd;
    {
        std::lock_guard lock(st.m);
        fd = st.fd;
    }
    if (fd < 0) {
        PeerCredentials peer;
        std::string why;
        fd = connectToService(st.name, st.privileged, peer, why);
        if (fd < 0) {
            log("connection to " + st.name + " failed: " + why);
            {
                std::lock_guard lock(st.m);
                st.ioRunning = false;
            }
            self->invalidate();
            return;
        }
        std::lock_guard lock(st.m);
        if (st.phase == State::Phase::Invalidated) {
            ::close(fd);
            closeFd(peer.pidfd);
            st.ioRunning = false;
            return;
        }
        st.fd = fd;
        st.phase = State::Phase::Connected;
        closeFd(st.peer.pidfd);
        st.peer = peer;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    FrameReader reader;
    bool gone = false;
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
        bool wantWrite;
        {
            std::lock_guard lock(st.m);
            if (st.phase == State::Phase::Invalidated) break;
            wantWrite = !st.out.empty();
        }
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {st.wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            gone = true;
            break;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t v;
            while (::read(st.wakeFd, &v, sizeof v) > 0) {
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            for (;;) {
                ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n > 0) {
                    reader.feed(buf.data(), static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                gone = true;  // end of stream or a reset
                break;
            }
            std::vector<std::uint8_t> body;
            std::size_t announced = 0;
            FrameReader::Status s;
            bool oversized = false;
            while ((s = reader.next(body, announced)) == FrameReader::Status::Body) {
                st.queue->async([self, b = std::move(body)]() mutable { self->handleBody(std::move(b)); });
                body = {};
            }
            if (s == FrameReader::Status::Oversized) oversized = true;
            if (oversized) {
                auto size = std::to_string(announced);
                st.queue->async([self, size] { self->refuse("frame of " + size + " bytes is over the size limit"); });
                break;
            }
            if (gone) {
                if (reader.buffered() > 0) {
                    st.queue->async([self] { self->refuse("truncated frame at end of stream"); });
                    gone = false;
                }
                break;
            }
        }
        if (fds[0].revents & POLLOUT) {
            std::unique_lock lock(st.m);
            while (!st.out.empty()) {
                auto& front = st.out.front();
                ssize_t n = ::send(fd, front.data() + st.outOffset, front.size() - st.outOffset, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK) gone = true;
                    break;
                }
                st.outOffset += static_cast<std::size_t>(n);
                st.outBytes -= static_cast<std::size_t>(n);
                if (st.outOffset == front.size()) {
                    st.out.pop_front();
                    st.outOffset = 0;
                }
            }
            if (gone) break;
        }
    }
    {
        std::lock_guard lock(st.m);
        ::close(fd);
        st.fd = -1;
        st.ioRunning = false;
    }
    // Frames read before the end are handled first: the loss is reported after them.
    if (gone) st.queue->async([self] { self->peerGone(); });
}

void Connection::handleBody(std::vector<std::uint8_t> body) {
    if (isInvalidated()) return;
    std::string why;
    auto message = Message::parse(body.data(), body.size(), why);
    if (!message) {
        refuse("malformed frame (" + why + ")");
        return;
    }
    if (message->kind == Message::Kind::Call) handleCall(*message);
    else handleReply(*message);
}

void Connection::handleCall(Message& message) {
    std::shared_ptr<Interface> interface;
    foundation::ObjectPtr target;
    {
        std::lock_guard lock(state_->m);
        interface = state_->exportedInterface;
        target = state_->exportedObject;
    }
    const MethodDescriptor* method = interface ? interface->method(message.selector) : nullptr;
    if (!method) {
        refuse("unknown selector " + message.selector);
        return;
    }
    if (method->hasReply != (message.sequence != 0)) {
        refuse(message.selector + (method->hasReply ? " came without a reply" : " came with a reply"));
        return;
    }
    if (message.arguments.size() != method->arguments.size()) {
        refuse(message.selector + " came with " + std::to_string(message.arguments.size()) + " arguments");
        return;
    }
    std::vector<foundation::ObjectPtr> objects;
    for (std::size_t i = 0; i < message.arguments.size(); ++i) {
        if (!message.arguments[i]) {
            objects.push_back(nullptr);
            continue;
        }
        auto decoded = ArgumentCodec::decode(*message.arguments[i], interface->classesForSelector(message.selector, i, false));
        if (!decoded) {
            refuse("argument " + std::to_string(i) + " of " + message.selector + ": " + decoded.error()->description());
            return;
        }
        objects.push_back(decoded.value());
    }
    if (!target) {
        log("no exported object on " + state_->name + " for " + message.selector + "; call dropped");
        return;
    }
    ReplySink sink;
    if (method->hasReply) {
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
    switch (method->invoke(*target, objects, std::move(sink), bad)) {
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
        if (it == state_->pending.end()) {
            p.selector.clear();
        } else {
            p = std::move(it->second);
            state_->pending.erase(it);
        }
    }
    if (!p.decoder) {
        refuse("reply to no message sent");
        return;
    }
    auto failed = [&](const std::string& why) {
        if (p.errorHandler) p.errorHandler(connectionError(kConnectionReplyInvalidError));
        refuse("reply to " + p.selector + ": " + why);
    };
    if (message.arguments.size() != p.replyClasses.size()) {
        failed("came with " + std::to_string(message.arguments.size()) + " values");
        return;
    }
    std::vector<foundation::ObjectPtr> objects;
    for (std::size_t i = 0; i < message.arguments.size(); ++i) {
        if (!message.arguments[i]) {
            objects.push_back(nullptr);
            continue;
        }
        auto decoded = ArgumentCodec::decode(*message.arguments[i], p.replyClasses[i]);
        if (!decoded) {
            failed("value " + std::to_string(i) + ": " + decoded.error()->description());
            return;
        }
        objects.push_back(decoded.value());
    }
    if (!p.decoder(objects)) {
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
    {
        std::lock_guard lock(state_->m);
        if (state_->phase != State::Phase::Connected && state_->phase != State::Phase::Connecting) return;
        if (state_->outBytes + frame.size() > kMaxPendingOutput) {
            log("reply to " + selector + " on " + state_->name + " not sent: the peer does not read");
            return;
        }
        state_->outBytes += frame.size();
        state_->out.push_back(std::move(frame));
    }
    wake();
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
    bool restart = false;
    {
        std::lock_guard lock(state_->m);
        if (state_->phase == State::Phase::Invalidated) {
            fail(kConnectionInvalidError);
            return;
        }
        if (expectsReply) {
            m.sequence = state_->nextSequence++;
        }
        auto frame = m.frame();
        if (frame.size() - kFrameHeaderSize > maximumMessageSize() ||
            state_->outBytes + frame.size() > kMaxPendingOutput) {
            log(m.selector + " on " + state_->name + " not sent: over the size limit");
            fail(kConnectionInvalidError);
            return;
        }
        if (expectsReply) state_->pending.emplace(m.sequence, std::move(p));
        state_->outBytes += frame.size();
        state_->out.push_back(std::move(frame));
        if (state_->phase == State::Phase::Interrupted && !state_->ioRunning) {
            state_->phase = State::Phase::Connecting;
            restart = true;
            startIO();
        }
    }
    if (!restart) wake();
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
