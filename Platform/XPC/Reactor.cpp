#include "XPC/Reactor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "Dispatch/Spin.h"

namespace xpc {

struct Reactor::State {
    int epoll = -1;
    int wake = -1;
    std::mutex m;
    std::uint64_t nextToken = 1;
    std::unordered_map<std::uint64_t, std::shared_ptr<Handler>> handlers;
    std::vector<std::function<void()>> tasks;
    bool woken = false;
    std::thread::id thread;
};

namespace {
constexpr std::uint64_t kWakeToken = 0;
}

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
    ::epoll_ctl(state_->epoll, EPOLL_CTL_ADD, state_->wake, &ev);
    std::thread t([this] { run(); });
    state_->thread = t.get_id();
    t.detach();
}

bool Reactor::isReactorThread() const { return std::this_thread::get_id() == state_->thread; }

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
    ::epoll_ctl(state_->epoll, EPOLL_CTL_MOD, fd, &ev);
}

std::shared_ptr<Reactor::Handler> Reactor::remove(int fd, std::uint64_t token) {
    if (fd >= 0) ::epoll_ctl(state_->epoll, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard lock(state_->m);
    auto it = state_->handlers.find(token);
    if (it == state_->handlers.end()) return nullptr;
    auto handler = std::move(it->second);
    state_->handlers.erase(it);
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
        (void)!::write(state_->wake, &one, sizeof one);
    }
}

void Reactor::run() {
    State& st = *state_;
    epoll_event events[64];
    std::vector<std::function<void()>> tasks;
    for (;;) {
        // The answer to what was just handled usually comes within microseconds: look for it
        // before sleeping.
        int n = 0;
        dispatch::spinUntil([&] { return (n = ::epoll_wait(st.epoll, events, 64, 0)) != 0; });
        if (n == 0) n = ::epoll_wait(st.epoll, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "xpc: the socket reactor stopped: %s\n", std::strerror(errno));
            std::abort();
        }
        for (int i = 0; i < n; ++i) {
            const std::uint64_t token = events[i].data.u64;
            if (token == kWakeToken) {
                std::uint64_t v;
                while (::read(st.wake, &v, sizeof v) > 0) {
                }
                continue;
            }
            std::shared_ptr<Handler> handler;
            {
                std::lock_guard lock(st.m);
                auto it = st.handlers.find(token);
                if (it != st.handlers.end()) handler = it->second;
            }
            if (handler) handler->onEvents(events[i].events);
        }
        {
            std::lock_guard lock(st.m);
            tasks.swap(st.tasks);
            st.woken = false;
        }
        for (auto& task : tasks) task();
        tasks.clear();
    }
}

}  // namespace xpc
