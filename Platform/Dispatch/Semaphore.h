#pragma once
// Counting semaphore; wait() blocks while the count is zero, and a signal wakes only a waiter
// that sleeps.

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

    std::mutex mutex_;
    std::condition_variable cv_;
    long count_;         // under mutex_
    long sleepers_ = 0;  // under mutex_
};

}  // namespace dispatch
