#include "XPC/Reactor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace xpc {

struct Reactor::State {
    int epoll = -1;
    int wake = -1;
    std::mutex m;
    // Signalled whenever a thread leaves a handler: remove() may wait for it.
    std::condition_variable left;
    std::uint64_t nextToken = 1;
    std::unordered_map<std::uint64_t, std::shared_ptr<Handler>> handlers;
    // Threads inside each registration's handler.
    std::unordered_map<std::uint64_t, int> running;
    std::vector<std::function<void()>> tasks;
    bool woken = false;
    std::size_t threads = 0;
    std::size_t waiting = 0;  // in epoll_wait
};

namespace {
constexpr std::uint64_t kWakeToken = 0;
// Threads kept waiting while there is nothing to do.
constexpr std::size_t kSpareThreads = 2;
// A bound for a process whose handlers all block; beyond it, events wait for a thread to come free.
constexpr std::size_t kMaxThreads = 512;
// How long a thread beyond the spare ones waits for an event before it ends.
constexpr int kExtraThreadWaitMs = 2000;
// One event per wait: an event taken along with one whose handler blocks would wait for it.
constexpr int kEventsPerWait = 1;

thread_local bool tReactorThread = false;
thread_local std::uint64_t tRunningToken = 0;
}  // namespace

Reactor& Reactor::shared() {
    // Never destroyed: connections may still be registered while the process exits.
    static Reactor* reactor = new Reactor();
    return *reactor;
}

Reactor::Reactor() : state_(new State) {
    state_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->epoll < 0 || state_->wake < 0) {
        std::fprintf(stderr, "xpc: cannot start the socket reactor: %s\n", std::strerror(errno));
        std::abort();
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeToken;
    if (::epoll_ctl(state_->epoll, EPOLL_CTL_ADD, state_->wake, &ev) != 0) {
        std::fprintf(stderr, "xpc: cannot start the socket reactor: %s\n", std::strerror(errno));
        std::abort();
    }
    std::lock_guard lock(state_->m);
    for (std::size_t i = 0; i < kSpareThreads; ++i) startThreadLocked();
}

void Reactor::startThreadLocked() {
    try {
        std::thread([this] { run(); }).detach();
        ++state_->threads;
    } catch (const std::system_error& e) {
        // Out of threads: the ones there are serve the sockets, later.
        if (state_->threads == 0) {
            std::fprintf(stderr, "xpc: cannot start the socket reactor: %s\n", e.what());
            std::abort();
        }
    }
}

bool Reactor::isReactorThread() const { return tReactorThread; }

std::uint64_t Reactor::add(int fd, std::uint32_t events, std::shared_ptr<Handler> handler) {
    std::uint64_t token;
    {
        std::lock_guard lock(state_->m);
        token = state_->nextToken++;
        state_->handlers.emplace(token, std::move(handler));
    }
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = token;
    if (::epoll_ctl(state_->epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        int saved = errno;
        std::lock_guard lock(state_->m);
        state_->handlers.erase(token);
        errno = saved;
        return 0;
    }
    return token;
}

void Reactor::arm(int fd, std::uint64_t token, std::uint32_t events) {
    if (!events || fd < 0 || token == 0) return;
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = token;
    // Fails only for a socket already removed, whose events nobody wants any more.
    if (::epoll_ctl(state_->epoll, EPOLL_CTL_MOD, fd, &ev) != 0 && errno != ENOENT && errno != EBADF)
        std::fprintf(stderr, "xpc: cannot watch a socket: %s\n", std::strerror(errno));
}

std::shared_ptr<Reactor::Handler> Reactor::remove(int fd, std::uint64_t token) {
    // A socket closed already has left the set by itself.
    if (fd >= 0) (void)::epoll_ctl(state_->epoll, EPOLL_CTL_DEL, fd, nullptr);
    std::unique_lock lock(state_->m);
    std::shared_ptr<Handler> handler;
    if (auto it = state_->handlers.find(token); it != state_->handlers.end()) {
        handler = std::move(it->second);
        state_->handlers.erase(it);
    }
    const int mine = tRunningToken == token ? 1 : 0;
    state_->left.wait(lock, [&] {
        auto it = state_->running.find(token);
        return it == state_->running.end() || it->second <= mine;
    });
    return handler;
}

void Reactor::post(std::function<void()> task) {
    bool wake;
    {
        std::lock_guard lock(state_->m);
        state_->tasks.push_back(std::move(task));
        wake = !state_->woken;
        state_->woken = true;
    }
    if (wake) {
        std::uint64_t one = 1;
        // Fails only when the counter is already non-zero, which wakes a thread just as well.
        (void)!::write(state_->wake, &one, sizeof one);
    }
}

void Reactor::run() {
    tReactorThread = true;
    State& st = *state_;
    epoll_event events[kEventsPerWait];
    std::vector<std::function<void()>> tasks;
    std::unique_lock lock(st.m);
    for (;;) {
        const bool extra = st.waiting >= kSpareThreads;
        ++st.waiting;
        lock.unlock();
        const int n = ::epoll_wait(st.epoll, events, kEventsPerWait, extra ? kExtraThreadWaitMs : -1);
        const int error = errno;
        lock.lock();
        --st.waiting;
        if (n == 0) {
            if (st.waiting >= kSpareThreads) {
                --st.threads;
                return;
            }
            continue;
        }
        if (n < 0) {
            if (error == EINTR) continue;
            std::fprintf(stderr, "xpc: the socket reactor stopped: %s\n", std::strerror(error));
            std::abort();
        }
        // The handlers run here: someone else watches the other sockets meanwhile.
        if (st.waiting == 0 && st.threads < kMaxThreads) startThreadLocked();
        for (int i = 0; i < n; ++i) {
            const std::uint64_t token = events[i].data.u64;
            if (token == kWakeToken) {
                std::uint64_t v;
                while (::read(st.wake, &v, sizeof v) > 0) {
                }
                continue;
            }
            auto it = st.handlers.find(token);
            if (it == st.handlers.end()) continue;
            std::shared_ptr<Handler> handler = it->second;
            ++st.running[token];
            lock.unlock();
            tRunningToken = token;
            handler->onEvents(events[i].events);
            tRunningToken = 0;
            // Released outside the lock: it may be the last reference to its owner.
            handler.reset();
            lock.lock();
            if (auto r = st.running.find(token); --r->second == 0) st.running.erase(r);
            // On every leave, not only the last: remove() from inside a run of the same handler
            // waits for the others alone, and would miss the one leave it waits for.
            st.left.notify_all();
        }
        if (st.tasks.empty()) continue;
        tasks.swap(st.tasks);
        st.woken = false;
        lock.unlock();
        for (auto& task : tasks) task();
        tasks.clear();
        lock.lock();
    }
}

}  // namespace xpc
