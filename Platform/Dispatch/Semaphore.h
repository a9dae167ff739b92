#pragma once
// Counting semaphore; wait() blocks while the count is zero, and a signal wakes only a waiter
// that sleeps. A semaphore may go as soon as a wait on it returns, even while the signalling
// thread is still inside signal() (sync() relies on it): the kernel's semaphore touches nothing
// of it after the count is raised.

#include <semaphore.h>

namespace dispatch {

class Semaphore {
public:
    // `value` is at least 0.
    explicit Semaphore(long value);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal();
    void wait();
    // False when `seconds` of real time passed without a signal.
    [[nodiscard]] bool waitFor(double seconds);

private:
    sem_t sem_;
};

}  // namespace dispatch
