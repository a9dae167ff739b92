#pragma once
// Counting semaphore; wait() blocks while the count is zero.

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
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_;
};

}  // namespace dispatch
