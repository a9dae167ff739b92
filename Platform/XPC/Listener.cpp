#include "XPC/Listener.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "XPC/Log.h"
#include "XPC/PeerCredentials.h"
#include "XPC/ServiceDirectory.h"

namespace xpc {

struct Listener::State {
    std::string name;
    bool privileged = false;
    std::shared_ptr<dispatch::Queue> queue;
    mutable std::mutex m;
    std::weak_ptr<Listener> owner;
    std::weak_ptr<ListenerDelegate> delegate;
    bool listening = false;
    int fd = -1;
    int wakeFd = -1;
    std::string path;
    ino_t inode = 0;
    dev_t device = 0;
    std::thread thread;
};

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() {
    invalidate();
}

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
    if (st.listening || st.thread.joinable()) return;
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
        ::chmod(path->c_str(), st.privileged ? 0666 : 0600) != 0 || ::listen(fd, 64) != 0 ||
        ::lstat(path->c_str(), &made) != 0) {
        log("listener for " + st.name + " not started: " + *path + ": " + std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return;
    }
    st.fd = fd;
    st.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    st.path = *path;
    st.inode = made.st_ino;
    st.device = made.st_dev;
    st.listening = true;
    st.thread = std::thread(&Listener::acceptMain, state_);
}

void Listener::invalidate() {
    State& st = *state_;
    std::thread thread;
    {
        std::lock_guard lock(st.m);
        if (!st.listening) return;
        st.listening = false;
        std::uint64_t one = 1;
        (void)!::write(st.wakeFd, &one, sizeof one);
        thread = std::move(st.thread);
    }
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
    std::lock_guard lock(st.m);
    struct stat now {};
    // Only our own socket file goes; a newer listener's stays.
    if (::lstat(st.path.c_str(), &now) == 0 && now.st_ino == st.inode && now.st_dev == st.device)
        ::unlink(st.path.c_str());
    if (st.fd >= 0) ::close(st.fd);
    if (st.wakeFd >= 0) ::close(st.wakeFd);
    st.fd = st.wakeFd = -1;
}

void Listener::acceptMain(std::shared_ptr<State> state) {
    State& st = *state;
    for (;;) {
        pollfd fds[2] = {{st.fd, POLLIN, 0}, {st.wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        {
            std::lock_guard lock(st.m);
            if (!st.listening) break;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(st.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Connection::PeerCredentials peer;
        if (!readPeerCredentials(fd, peer)) {
            log("refused a connection to " + st.name + ": no peer credentials");
            ::close(fd);
            continue;
        }
        const uid_t expected = ServiceDirectory::expectedPeerUser();
        if (!st.privileged && peer.uid != expected) {
            log("refused a connection to " + st.name + " from pid " + std::to_string(peer.pid) + ": user " +
                std::to_string(peer.uid) + " is not user " + std::to_string(expected));
            if (peer.pidfd >= 0) ::close(peer.pidfd);
            ::close(fd);
            continue;
        }
        auto connection = Connection::makeAccepted(st.name, st.privileged, fd, peer);
        st.queue->async([state, connection] {
            std::shared_ptr<Listener> owner;
            std::shared_ptr<ListenerDelegate> delegate;
            {
                std::lock_guard lock(state->m);
                owner = state->owner.lock();
                delegate = state->delegate.lock();
                if (!state->listening) owner = nullptr;
            }
            if (!owner || !delegate) {
                log("refused a connection to " + state->name + ": no listener delegate");
                connection->invalidate();
                return;
            }
            if (!delegate->listenerShouldAcceptNewConnection(owner, connection)) connection->invalidate();
        });
    }
}

}  // namespace xpc
