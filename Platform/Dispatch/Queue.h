#pragma once
// Dispatch queues: the main queue (drained by the main run loop), labelled serial queues and one
// concurrent global queue backed by a shared pool of threads that grows while blocks block.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace dispatch {

class Queue : public std::enable_shared_from_this<Queue> {
public:
    enum class Kind { Main, Serial, Concurrent };

    // The queue of the process's initial thread; its blocks run when the main run loop turns
    // (foundation::RunLoop serves it in the common modes).
    static std::shared_ptr<Queue> main();
    // Concurrent: blocks may run at the same time, on pool threads.
    static std::shared_ptr<Queue> global();
    // One block at a time, in submission order.
    static std::shared_ptr<Queue> makeSerial(std::string label);

    void async(std::function<void()> block);
    // Serial queues, for a thread that would otherwise hand the block on and go back to waiting
    // for work: when the queue has nothing queued or running, runs the block at once on the
    // calling thread, as the queue's (blocks queued meanwhile then go to the pool); otherwise
    // the same as async(). A thread already inside a queue's block always queues it.
    void runHereOrAsync(std::function<void()> block);
    // Runs the block on the queue and waits for it. Calling it on a serial queue (or the main
    // queue) that the calling thread already runs would deadlock: the process stops instead.
    void sync(std::function<void()> block);
    // Submits the block once `seconds` of real time have passed.
    void asyncAfter(double seconds, std::function<void()> block);

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    // True while the calling thread runs a block of this queue, also inside a sync() that such a
    // block made to another queue. The main queue is current on the main thread.
    bool isCurrent() const;

    // Label of the innermost queue the calling thread runs ("" for a thread outside any queue).
    static std::string currentLabel();

    // Main queue only, for the run loop: runs the blocks queued when the call began (blocks they
    // queue wait for the next call) and returns how many ran. Main thread only; reentrant, so a
    // block may run a nested run loop that drains further blocks.
    std::size_t drainMainQueue();
    // Main queue only: blocks are waiting.
    bool hasPendingBlocks() const;
    // Called (from any thread) whenever a block is queued on the main queue. Must be cheap and
    // must not block; the run loop installs its wake-up.
    static void setMainQueueWakeUp(void (*wakeUp)());
    // Tests: drops blocks still waiting on the main queue.
    void discardPendingForTesting();

    Queue(Kind kind, std::string label);
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    struct State;

private:
    void runBlock(const std::function<void()>& block) const;
    void drainOnPool();

    Kind kind_;
    std::string label_;
    std::unique_ptr<State> state_;
};

// Stops the process with a clear message on standard error unless running on `queue`.
void dispatchPrecondition(const Queue& queue, const char* where);
inline void dispatchPrecondition(const std::shared_ptr<Queue>& queue, const char* where) {
    dispatchPrecondition(*queue, where);
}

// The process's initial thread.
bool isMainThread();

// A wait of `seconds` as a duration that cannot overflow: negative and NaN are 0, anything
// beyond a century is a century.
std::chrono::nanoseconds waitDuration(double seconds);

}  // namespace dispatch
