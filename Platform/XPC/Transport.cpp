#include "Transport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Dispatch/Queue.h"
#include "ConnectionState.h"
#include "XPC/Log.h"
#include "XPC/PeerCredentials.h"
#include "XPC/Reactor.h"
#include "XPC/ServiceDirectory.h"

namespace xpc {
namespace {

// Reads per event before other sockets get their turn.
constexpr int kReadsPerTurn = 16;
constexpr std::size_t kReadChunk = 64 * 1024;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The reactor's handle on a connection; holds it while its socket is registered.
struct IO : Reactor::Handler {
    IO(std::shared_ptr<Connection> c, Transport& t) : connection(std::move(c)), transport(t) {}
    void onEvents(std::uint32_t events) override {
        auto keep = connection;
        transport.onSocketEvents(events);
    }
    std::shared_ptr<Connection> connection;
    Transport& transport;
};

void wakeHeldBack(std::vector<std::weak_ptr<Connection>> wake) {
    for (auto& w : wake)
        Reactor::shared().post([w = std::move(w)] {
            if (auto c = w.lock()) ConnectionInternals::transport(*c).pump();
        });
}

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
        why =
            "service " + name + " runs as user " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")";
        closeFd(peer.pidfd);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

WaitingMessage::~WaitingMessage() { transport_.messageHandled(bytes_); }

Transport::~Transport() {
    // A registered socket keeps its connection alive, so only an unregistered one is left here.
    closeFd(fd_);
    closeFd(peer_.pidfd);
    if (budget_) {
        budget_->forget(budgetUser_, key_);
        wakeHeldBack(budget_->adjust(budgetUser_, -static_cast<std::ptrdiff_t>(charged_)));
    }
}

void Transport::setOwner(const std::shared_ptr<Connection>& owner) {
    owner_ = owner;
    key_ = owner.get();
}

void Transport::adoptLocked(int fd, Connection::PeerCredentials peer) {
    fd_ = fd;
    peer_ = std::move(peer);
}

void Transport::setBudgetLocked(std::shared_ptr<BufferBudget> budget, uid_t user) {
    if (budget_) return;
    budget_ = std::move(budget);
    budgetUser_ = user;
}

void Transport::rechargeLocked() {
    if (!budget_) return;
    const std::size_t holds = outBytes_ + waitingBytes_ + readerBytes_;
    std::vector<std::weak_ptr<Connection>> wake;
    if (holds != charged_) {
        wake = budget_->adjust(budgetUser_, static_cast<std::ptrdiff_t>(holds) - static_cast<std::ptrdiff_t>(charged_));
        charged_ = holds;
    }
    // Held back, it may take one message again once it holds nothing itself.
    if (budgetHeld_ && outBytes_ == 0 && waitingMessages_ == 0) {
        budgetHeld_ = false;
        wake.push_back(owner_);
    }
    wakeHeldBack(std::move(wake));
}

bool Transport::mayTakeLocked(bool reading) {
    if (!budget_ || peerHungUp_) return true;
    const bool drained = outBytes_ == 0 && waitingMessages_ == 0;
    const bool holdsNothing = drained && (!reading || readerBytes_ < kReadChunk);
    if (budget_->takeOrHold(budgetUser_, key_, owner_, holdsNothing, drained)) {
        budgetHeld_ = false;
        return true;
    }
    budgetHeld_ = true;
    // Held back, its replies still go out and a hang-up is still heard.
    armLocked();
    return false;
}

void Transport::startLocked() {
    if (closed_) return;
    ioRunning_ = true;
    writeFailed_ = readPaused_ = readStopped_ = false;
    if (server_) {
        if (!setNonBlocking(fd_))
            log("connection on " + name_ + ": cannot make the socket non-blocking: " + std::strerror(errno));
        flushLocked();
        token_ = Reactor::shared().add(fd_, EPOLLIN | (out_.empty() ? 0u : std::uint32_t(EPOLLOUT)),
                                       std::make_shared<IO>(owner(), *this));
        if (token_ == 0) {
            log("connection on " + name_ + " not served: " + std::strerror(errno));
            client_.notServed(true);
        }
        return;
    }
    // connect() may wait on a listener's full backlog: never on the reactor thread.
    dispatch::Queue::global()->async([me = owner(), this] {
        Connection::PeerCredentials peer;
        std::string why;
        int fd = connectToService(name_, privileged_, peer, why);
        if (fd < 0) {
            log("connection to " + name_ + " failed: " + why);
            {
                std::lock_guard lock(m_);
                ioRunning_ = false;
            }
            client_.notServed(false);
            return;
        }
        connected(fd, peer);
    });
}

void Transport::connected(int fd, Connection::PeerCredentials peer) {
    std::lock_guard lock(m_);
    if (closed_) {
        ::close(fd);
        closeFd(peer.pidfd);
        ioRunning_ = false;
        return;
    }
    if (!setNonBlocking(fd))
        log("connection to " + name_ + ": cannot make the socket non-blocking: " + std::strerror(errno));
    fd_ = fd;
    closeFd(peer_.pidfd);
    peer_ = std::move(peer);
    // What was sent while connecting goes out now; the reactor takes the rest.
    flushLocked();
    token_ = Reactor::shared().add(fd, EPOLLIN | (out_.empty() ? 0u : std::uint32_t(EPOLLOUT)),
                                   std::make_shared<IO>(owner(), *this));
    if (token_ == 0) {
        log("connection to " + name_ + " not served: " + std::strerror(errno));
        closeFd(fd_);
        ioRunning_ = false;
        client_.streamEndedLater({});
    }
}

// Writes what the socket takes now, never waiting.
void Transport::flushLocked() {
    if (fd_ < 0 || writeFailed_) return;
    while (!out_.empty()) {
        auto& front = out_.front();
        ssize_t n = ::send(fd_, front.data() + outOffset_, front.size() - outOffset_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // The peer is gone or stopped reading for good; the read side reports the end.
            writeFailed_ = true;
            out_.clear();
            outBytes_ = outOffset_ = 0;
            break;
        }
        outOffset_ += static_cast<std::size_t>(n);
        outBytes_ -= static_cast<std::size_t>(n);
        if (outOffset_ == front.size()) {
            out_.pop_front();
            outOffset_ = 0;
        }
    }
    rechargeLocked();
}

// Asks the reactor for the next event this socket needs. While a thread is the reader, it asks
// for reading itself when it is done.
void Transport::armLocked() {
    if (fd_ < 0 || token_ == 0) return;
    std::uint32_t events = 0;
    if (!readPaused_ && !readStopped_ && !budgetHeld_ && !readerBusy_) events |= EPOLLIN;
    if (!out_.empty() && !writeFailed_) events |= EPOLLOUT;
    if (budgetHeld_) events |= EPOLLHUP;
    Reactor::shared().arm(fd_, token_, events);
}

bool Transport::sendLocked(std::vector<std::uint8_t> frame) {
    if (outBytes_ + frame.size() > kMaxPendingOutput) return false;
    const bool wasEmpty = out_.empty();
    outBytes_ += frame.size();
    out_.push_back(std::move(frame));
    // Held until resumed or connected.
    if (wasEmpty && ioRunning_ && fd_ >= 0) {
        flushLocked();
        if (!out_.empty()) armLocked();
    } else {
        rechargeLocked();
    }
    return true;
}

void Transport::dropOutputLocked() {
    out_.clear();
    outBytes_ = outOffset_ = 0;
    rechargeLocked();
}

void Transport::shutDownLocked() {
    closed_ = true;
    dropOutputLocked();
    if (token_ != 0) {
        Reactor::shared().post([me = owner(), this] { runReader(kClose); });
        return;
    }
    // A socket the reactor does not know is ours to close now.
    if (!ioRunning_) closeFd(fd_);
}

void Transport::onSocketEvents(std::uint32_t events) {
    {
        std::lock_guard lock(m_);
        if (fd_ < 0) return;
        // A peer gone for good reads no reply: what it sent is read to the end regardless.
        if (events & (EPOLLERR | EPOLLHUP)) peerHungUp_ = true;
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) flushLocked();
        if (readPaused_ || readStopped_) {
            armLocked();
            return;
        }
        if (budgetHeld_ && !mayTakeLocked(true)) return;
    }
    pump();
}

void Transport::runReader(unsigned work) {
    {
        std::lock_guard lock(m_);
        readerWork_ |= work;
        if (readerBusy_) return;
        readerBusy_ = true;
    }
    bool watch = false;
    for (;;) {
        unsigned todo;
        {
            std::lock_guard lock(m_);
            todo = readerWork_;
            readerWork_ = 0;
            if (todo == 0) {
                readerBusy_ = false;
                if (watch) armLocked();
                return;
            }
        }
        if (todo & kClose) {
            closeSocket();
            watch = false;
            continue;
        }
        watch = pumpOnce();
    }
}

// The reader: hands on what is buffered, then reads until the socket is empty, the
// connection's bound is reached or the stream ends.
bool Transport::pumpOnce() {
    int fd;
    {
        std::lock_guard lock(m_);
        fd = fd_;
    }
    if (fd < 0) return false;
    static thread_local std::vector<std::uint8_t> buf(kReadChunk);
    // Read until the socket says EAGAIN or the stream ends: an end that came with the last bytes
    // is seen now, instead of waiting for an event about a socket that holds nothing more.
    for (int reads = 0;;) {
        if (!deliverBuffered()) return false;
        if (endOfStream_) {
            finishReading();
            return false;
        }
        if (reads++ == kReadsPerTurn) break;
        {
            std::lock_guard lock(m_);
            if (!mayTakeLocked(true)) return false;
        }
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            reader_.feed(buf.data(), static_cast<std::size_t>(n));
            std::lock_guard lock(m_);
            readerBytes_ = reader_.buffered();
            rechargeLocked();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        endOfStream_ = true;  // end of stream or a reset
    }
    return true;
}

// The reader: hands on the buffered messages; false once reading must stop here
// (the bound is reached, or the stream cannot go on).
bool Transport::deliverBuffered() {
    std::vector<std::uint8_t> body;
    std::size_t announced = 0;
    for (;;) {
        {
            std::lock_guard lock(m_);
            if (readStopped_ || closed_) return false;
            if (waitingMessages_ >= kMaxWaitingIncomingMessages || waitingBytes_ >= kMaxWaitingIncomingBytes) {
                readPaused_ = true;
                return false;
            }
            if (!mayTakeLocked(false)) return false;
        }
        auto status = reader_.next(body, announced);
        if (status == FrameReader::Status::NeedMore) return true;
        if (status == FrameReader::Status::Oversized) {
            std::lock_guard lock(m_);
            readStopped_ = true;
            client_.streamEndedLater("frame of " + std::to_string(announced) + " bytes is over the size limit");
            return false;
        }
        const std::size_t bytes = body.size();
        {
            std::lock_guard lock(m_);
            ++waitingMessages_;
            waitingBytes_ += bytes;
            readerBytes_ = reader_.buffered();
            rechargeLocked();
        }
        client_.frameRead(std::move(body), std::make_shared<WaitingMessage>(owner(), *this, bytes));
        body = {};
    }
}

void Transport::messageHandled(std::size_t bytes) {
    bool resume = false;
    {
        std::lock_guard lock(m_);
        --waitingMessages_;
        waitingBytes_ -= bytes;
        rechargeLocked();
        if (readPaused_ && waitingMessages_ <= kMaxWaitingIncomingMessages / 2 &&
            waitingBytes_ <= kMaxWaitingIncomingBytes / 2) {
            readPaused_ = false;
            resume = fd_ >= 0;
        }
    }
    // The buffered messages go first, by the reader.
    if (resume) Reactor::shared().post([me = owner(), this] { pump(); });
}

// The reader, once everything read before the end has been handed on.
void Transport::finishReading() {
    const bool truncated = reader_.buffered() > 0;
    closeSocket();
    // Frames read before the end are handled first: the loss is reported after them.
    std::lock_guard lock(m_);
    client_.streamEndedLater(truncated ? "truncated frame at end of stream" : "");
}

// The reader.
void Transport::closeSocket() {
    int fd;
    std::uint64_t token;
    {
        std::lock_guard lock(m_);
        fd = fd_;
        token = token_;
        fd_ = -1;
        token_ = 0;
        ioRunning_ = false;
        reader_ = FrameReader();
        endOfStream_ = false;
        readerBytes_ = 0;
        budgetHeld_ = false;
        if (budget_) budget_->forget(budgetUser_, key_);
        rechargeLocked();
    }
    if (fd < 0) return;
    // Outside the lock: the registration's handler may be running on another thread, and it
    // takes the lock; once remove() returns it runs nowhere else and the socket may close.
    std::shared_ptr<Reactor::Handler> registration;
    if (token) registration = Reactor::shared().remove(fd, token);
    ::close(fd);
    // Released last: it may hold the last reference to this connection.
    registration.reset();
}

}  // namespace xpc
