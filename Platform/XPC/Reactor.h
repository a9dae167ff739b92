#pragma once
// The process's socket I/O: a few threads wait on the sockets of every connection and listener
// (one epoll set) and run their handlers, so an idle connection costs a registration, not a
// thread. The thread woken by an event runs its handler itself, which may hand the message
// straight to the code that handles it: so that one busy handler does not leave the other
// sockets unwatched, a thread that takes an event and leaves no other one waiting starts
// another, and threads beyond the spare ones end once they have waited a while for nothing.
// Registrations are one-shot: after an event the socket stays quiet until it is armed again,
// which lets a handler stop reading (back-pressure) without being woken for it. Arming a
// registration while its handler runs may run the handler again on another thread: a handler
// keeps its own state consistent for that.

#include <cstdint>
#include <functional>
#include <memory>

namespace xpc {

class Reactor {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        // On the reactor thread, with the epoll event bits.
        virtual void onEvents(std::uint32_t events) = 0;
    };

    static Reactor& shared();

    // Registers `fd`, armed for `events`. The registration holds
    // the handler until remove(). Returns its token, or 0 (with errno) when epoll refuses it.
    [[nodiscard]] std::uint64_t add(int fd, std::uint32_t events, std::shared_ptr<Handler> handler);
    // Arms a registration for one more event; no bits leave it quiet.
    void arm(int fd, std::uint64_t token, std::uint32_t events);
    // Forgets a registration (events already taken for it are dropped) and hands back its
    // handler, so the caller decides where it is released. Once it returns, the handler runs on
    // no other thread, so the socket may be closed (the calling thread's own run of it, if any,
    // goes on).
    [[nodiscard]] std::shared_ptr<Handler> remove(int fd, std::uint64_t token);

    // Runs a task on a reactor thread, after the events at hand.
    void post(std::function<void()> task);
    bool isReactorThread() const;

    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    struct State;

private:
    Reactor();
    void run();
    void startThreadLocked();
    State* state_;
};

}  // namespace xpc
