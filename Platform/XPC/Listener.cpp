#include "XPC/Listener.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "XPC/Log.h"
#include "XPC/PeerCredentials.h"
#include "XPC/Reactor.h"
#include "XPC/ServiceDirectory.h"

namespace xpc {
namespace {

constexpr int kAcceptsPerTurn = 64;
constexpr auto kRefusalInterval = std::chrono::seconds(1);

// Refusal lines of one user at most once per interval; the next line counts those left out,
// so a flood of connections cannot flood the log.
class RefusalLog {
public:
    void note(uid_t uid, const std::string& line) {
        const auto now = std::chrono::steady_clock::now();
        std::size_t quiet;
        {
            std::lock_guard lock(m_);
            if (users_.size() > 1024)
                std::erase_if(users_, [&](const auto& e) { return now - e.second.last > kRefusalInterval; });
            auto [it, fresh] = users_.try_emplace(uid);
            Entry& e = it->second;
            if (!fresh && now - e.last < kRefusalInterval) {
                ++e.quiet;
                return;
            }
            quiet = e.quiet;
            e.quiet = 0;
            e.last = now;
        }
        if (quiet == 0) log(line);
        else log(line + " (and " + std::to_string(quiet) + " more refusals of this user not logged)");
    }

private:
    struct Entry {
        std::chrono::steady_clock::time_point last;
        std::size_t quiet = 0;
    };
    std::mutex m_;
    std::map<uid_t, Entry> users_;
};
constexpr double kFirstBackOff = 0.05;
constexpr double kLastBackOff = 1.0;

}  // namespace

struct Listener::State {
    std::string name;
    bool privileged = false;
    std::shared_ptr<dispatch::Queue> queue;
    mutable std::mutex m;
    std::weak_ptr<Listener> owner;
    std::weak_ptr<ListenerDelegate> delegate;
    bool listening = false;
    int fd = -1;
    std::uint64_t token = 0;
    std::string path;
    ino_t inode = 0;
    dev_t device = 0;
    double backOff = 0;  // seconds; 0 while accepting works
    std::function<uid_t(const Connection&)> userOf;
    RefusalLog refusals;
    std::shared_ptr<BufferBudget> budget = std::make_shared<BufferBudget>();

    // Checks waiting and running, per user, and the order in which users take turns.
    struct User {
        std::deque<std::shared_ptr<Connection>> waiting;
        std::size_t running = 0;
    };
    std::map<uid_t, User> users;
    std::deque<uid_t> turns;  // users with waiting checks
    std::size_t running = 0;
    // Checks inside the delegate right now; invalidate() waits for them to come back.
    std::size_t asking = 0;
    std::condition_variable answered;
};

struct Listener::IO : Reactor::Handler {
    explicit IO(std::shared_ptr<State> s) : state(std::move(s)) {}
    void onEvents(std::uint32_t) override;
    std::shared_ptr<State> state;
};

namespace {

// The listener whose delegate this thread is asking, if any: invalidate() from inside a check
// must not wait for itself.
thread_local const Listener::State* tAskingFor = nullptr;

void acceptSome(const std::shared_ptr<Listener::State>& state);
void admit(const std::shared_ptr<Listener::State>& state, std::shared_ptr<Connection> connection);

}  // namespace

void Listener::IO::onEvents(std::uint32_t) { acceptSome(state); }

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() { invalidate(); }

std::shared_ptr<Listener> Listener::initWithMachServiceName(const std::string& name, ConnectionOptions options) {
    auto st = std::make_shared<State>();
    st->name = name;
    st->privileged = (options & kConnectionPrivileged) != 0;
    st->queue = dispatch::Queue::makeSerial("xpc.listener." + name);
    auto listener = std::make_shared<Listener>(st);
    st->owner = listener;
    return listener;
}

void Listener::setDelegate(const std::shared_ptr<ListenerDelegate>& delegate) {
    std::lock_guard lock(state_->m);
    state_->delegate = delegate;
}

std::shared_ptr<ListenerDelegate> Listener::delegate() const {
    std::lock_guard lock(state_->m);
    return state_->delegate.lock();
}

bool Listener::isListening() const {
    std::lock_guard lock(state_->m);
    return state_->listening;
}

const std::string& Listener::serviceName() const { return state_->name; }
const std::shared_ptr<dispatch::Queue>& Listener::queue() const { return state_->queue; }

void Listener::setBufferLimits(BufferLimits limits) { state_->budget->setLimits(limits); }
BufferLimits Listener::bufferLimits() const { return state_->budget->limits(); }
std::size_t Listener::bufferedBytes() const { return state_->budget->total(); }
std::size_t Listener::bufferedBytesOfUser(uid_t uid) const { return state_->budget->ofUser(uid); }
std::size_t Listener::connectionsHeldBack() const { return state_->budget->heldBack(); }

void Listener::setCheckUserForTesting(std::function<uid_t(const Connection&)> userOf) {
    std::lock_guard lock(state_->m);
    state_->userOf = std::move(userOf);
}

namespace {

// Whether a listener answers on the socket at `path`.
bool socketIsLive(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return live;
}

// Clears the way for a new socket file; false (with the reason) when something must stay.
bool clearSocketPath(const std::string& path, std::string& why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = path + " is a folder";
        return false;
    }
    if (S_ISSOCK(st.st_mode) && socketIsLive(path)) {
        why = "another listener serves " + path;
        return false;
    }
    // A stale socket, a link or a stray file: unlink never follows a link.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        why = "cannot remove " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) log("removed a non-socket item at " + path);
    return true;
}

}  // namespace

void Listener::resume() {
    State& st = *state_;
    std::lock_guard lock(st.m);
    if (st.listening || st.fd >= 0) return;
    std::string why;
    auto path = ServiceDirectory::socketPath(st.name, st.privileged, true, why);
    if (!path || !clearSocketPath(*path, why)) {
        log("listener for " + st.name + " not started: " + why);
        return;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->size());
    struct stat made {};
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path->c_str(), st.privileged ? 0666 : 0600) != 0 || ::listen(fd, 128) != 0 ||
        ::lstat(path->c_str(), &made) != 0) {
        log("listener for " + st.name + " not started: " + *path + ": " + std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return;
    }
    st.token = Reactor::shared().add(fd, EPOLLIN, std::make_shared<IO>(state_));
    if (st.token == 0) {
        log("listener for " + st.name + " not started: " + std::strerror(errno));
        ::unlink(path->c_str());
        ::close(fd);
        return;
    }
    st.fd = fd;
    st.path = *path;
    st.inode = made.st_ino;
    st.device = made.st_dev;
    st.listening = true;
}

void Listener::invalidate() {
    State& st = *state_;
    std::unique_lock lock(st.m);
    // Once this returns the delegate is not being asked, so it may go.
    if (tAskingFor != &st) st.answered.wait(lock, [&] { return st.asking == 0; });
    if (!st.listening) return;
    st.listening = false;
    struct stat now {};
    // Only our own socket file goes; a newer listener's stays.
    if (::lstat(st.path.c_str(), &now) == 0 && now.st_ino == st.inode && now.st_dev == st.device)
        ::unlink(st.path.c_str());
    // The reactor may be in the middle of an accept on it: the socket closes there. The
    // registration holds only this state, which the task holds too.
    Reactor::shared().post([fd = st.fd, token = st.token] {
        auto registration = Reactor::shared().remove(fd, token);
        ::close(fd);
    });
    st.fd = -1;
    st.token = 0;
    // Connections still waiting for a check are dropped.
    for (auto& [uid, user] : st.users) {
        for (auto& c : user.waiting) c->invalidate();
        user.waiting.clear();
    }
    st.turns.clear();
}

namespace {

void rearm(const std::shared_ptr<Listener::State>& state) {
    std::lock_guard lock(state->m);
    if (state->listening && state->fd >= 0) Reactor::shared().arm(state->fd, state->token, EPOLLIN);
}

// Out of descriptors (or kernel memory): stop accepting for a while instead of spinning on a
// socket that stays readable.
void backOff(const std::shared_ptr<Listener::State>& state, int error) {
    double wait;
    {
        std::lock_guard lock(state->m);
        state->backOff = state->backOff == 0 ? kFirstBackOff : std::min(kLastBackOff, state->backOff * 2);
        wait = state->backOff;
    }
    log("cannot accept connections to " + state->name + ": " + std::strerror(error) + "; trying again in " +
        std::to_string(static_cast<int>(wait * 1000)) + " ms");
    dispatch::Queue::global()->asyncAfter(wait, [state] { rearm(state); });
}

void acceptSome(const std::shared_ptr<Listener::State>& state) {
    Listener::State& st = *state;
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        int lfd;
        {
            std::lock_guard lock(st.m);
            if (!st.listening || st.fd < 0) return;
            lfd = st.fd;
        }
        int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) break;
            if (isOutOfDescriptors(error) || error == ENOBUFS || error == ENOMEM) {
                backOff(state, error);
                return;
            }
            log("accepting a connection to " + st.name + " failed: " + std::strerror(error));
            break;
        }
        {
            std::lock_guard lock(st.m);
            st.backOff = 0;
        }
        Connection::PeerCredentials peer;
        if (!readPeerCredentials(fd, peer)) {
            log("refused a connection to " + st.name + ": no peer credentials: " + std::strerror(errno));
            ::close(fd);
            continue;
        }
        const uid_t expected = ServiceDirectory::expectedPeerUser();
        if (!st.privileged && peer.uid != expected) {
            st.refusals.note(peer.uid, "refused a connection to " + st.name + " from pid " + std::to_string(peer.pid) +
                                           ": user " + std::to_string(peer.uid) + " is not user " +
                                           std::to_string(expected));
            if (peer.pidfd >= 0) ::close(peer.pidfd);
            ::close(fd);
            continue;
        }
        // Without its pidfd a privileged peer cannot be told from a later process with its pid.
        if (st.privileged && peer.pidfd < 0 && isOutOfDescriptors(peer.pidfdError)) {
            st.refusals.note(peer.uid, "refused a connection to " + st.name + " from pid " + std::to_string(peer.pid) +
                                           ": no pidfd for the peer: " + std::strerror(peer.pidfdError));
            ::close(fd);
            continue;
        }
        admit(state, Connection::makeAccepted(st.name, st.privileged, fd, peer));
    }
    rearm(state);
}

void startChecks(const std::shared_ptr<Listener::State>& state);

void runCheck(const std::shared_ptr<Listener::State>& state, uid_t uid, std::shared_ptr<Connection> connection) {
    std::shared_ptr<Listener> owner;
    std::shared_ptr<ListenerDelegate> delegate;
    {
        std::lock_guard lock(state->m);
        owner = state->owner.lock();
        delegate = state->delegate.lock();
        if (!state->listening) owner = nullptr;
        if (owner && delegate) ++state->asking;
    }
    // Also while the listener is let go below: the last hold on it may be this one, and its
    // destructor must not wait for this check.
    tAskingFor = state.get();
    if (!owner || !delegate) {
        log("refused a connection to " + state->name + ": no listener delegate");
        connection->invalidate();
    } else {
        if (!delegate->listenerShouldAcceptNewConnection(owner, connection)) connection->invalidate();
        std::lock_guard lock(state->m);
        if (--state->asking == 0) state->answered.notify_all();
    }
    delegate.reset();
    owner.reset();
    tAskingFor = nullptr;
    connection.reset();
    {
        std::lock_guard lock(state->m);
        --state->running;
        auto it = state->users.find(uid);
        if (it != state->users.end() && --it->second.running == 0 && it->second.waiting.empty()) state->users.erase(it);
    }
    startChecks(state);
}

// Starts the checks there is room for, one user after another: a user with none running
// first, then the others in turn.
void startChecks(const std::shared_ptr<Listener::State>& state) {
    std::vector<std::pair<uid_t, std::shared_ptr<Connection>>> start;
    {
        std::lock_guard lock(state->m);
        for (;;) {
            auto next = state->turns.end();
            for (auto it = state->turns.begin(); it != state->turns.end(); ++it) {
                const std::size_t running = state->users[*it].running;
                if (running == 0 && state->running < kMaxConcurrentChecks + kMaxFirstChecks) {
                    next = it;
                    break;
                }
                if (next == state->turns.end() && running < kMaxChecksPerUser && state->running < kMaxConcurrentChecks)
                    next = it;
            }
            if (next == state->turns.end()) break;
            const uid_t uid = *next;
            state->turns.erase(next);
            auto& user = state->users[uid];
            ++user.running;
            ++state->running;
            start.emplace_back(uid, std::move(user.waiting.front()));
            user.waiting.pop_front();
            if (!user.waiting.empty()) state->turns.push_back(uid);
        }
    }
    for (auto& [uid, connection] : start)
        // Each on its own queue: the global one runs only so many blocks at once, and a check
        // given a turn must not wait behind others for a thread.
        dispatch::Queue::makeSerial("xpc.listener.check." + state->name)
            ->async([state, uid = uid, c = std::move(connection)]() mutable { runCheck(state, uid, std::move(c)); });
}

void admit(const std::shared_ptr<Listener::State>& state, std::shared_ptr<Connection> connection) {
    {
        std::lock_guard lock(state->m);
        const uid_t uid = state->userOf ? state->userOf(*connection) : connection->effectiveUserIdentifier();
        auto& user = state->users[uid];
        if (user.waiting.size() >= kMaxWaitingChecksPerUser) {
            state->refusals.note(
                uid, "refused a connection to " + state->name + " from pid " +
                         std::to_string(connection->processIdentifier()) + ": user " + std::to_string(uid) + " has " +
                         std::to_string(user.waiting.size() + user.running) + " connections waiting for their check");
            connection->invalidate();
            return;
        }
        connection->setBufferBudget(state->budget, uid);
        if (user.waiting.empty()) state->turns.push_back(uid);
        user.waiting.push_back(std::move(connection));
    }
    startChecks(state);
}

}  // namespace

}  // namespace xpc
