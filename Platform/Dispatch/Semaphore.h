#pragma once
// Counting semaphore; wait() blocks while the count is zero. A waiter watches the count for a
// moment before it sleeps (Dispatch/Spin.h), and a signal wakes only a waiter that sleeps.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dispatch {

class Semaphore {
public:
    explicit Semaphore(long value) : count_(value) {}
    void signal();
    void wait();
    // False when `seconds` of real time passed without a signal.
    bool waitFor(double seconds);

private:
    bool tryTake();
    template <class Sleep>
    bool take(std::chrono::nanoseconds watch, Sleep&& sleep);

    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<long> count_;  // changed under mutex_, read by watchers without
    long sleepers_ = 0;  // under mutex_
};

}  // namespace dispatch
