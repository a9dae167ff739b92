#include "Foundation/OperationQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace foundation {

void Operation::start() {
    State expected = State::Ready;
    if (!state_.compare_exchange_strong(expected, State::Executing, std::memory_order_acq_rel)) return;
    if (!isCancelled()) main();
    state_.store(State::Finished, std::memory_order_release);
}

// Shared with the worker threads, so that a worker can outlive the queue object: an operation's
// release may be what destroys the queue.
struct OperationQueue::State {
    mutable std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable drained;
    std::deque<OperationPtr> pending;
    std::vector<std::thread> threads;
    long maxCount = DefaultMaxConcurrentOperationCount;
    std::size_t running = 0;
    std::size_t idle = 0;
    bool suspended = false;
    bool stopping = false;

    std::size_t limit() const {
        if (maxCount > 0) return static_cast<std::size_t>(maxCount);
        unsigned cores = std::thread::hardware_concurrency();
        return cores ? cores : 1;
    }
    bool canStart() const { return !suspended && !pending.empty() && running < limit(); }

    // Starts another worker when work waits that no idle worker will take.
    static void spawnIfNeeded(const std::shared_ptr<State>& s) {
        std::size_t wanted = std::min(s->limit(), s->running + s->pending.size());
        while (!s->suspended && s->threads.size() < wanted && s->idle < s->pending.size()) {
            s->threads.emplace_back(&State::work, s);
            ++s->idle;  // counted as idle until it takes an operation
        }
    }

    static void work(std::shared_ptr<State> s) {
        std::unique_lock lock(s->mutex);
        --s->idle;
        for (;;) {
            while (!s->stopping && !s->canStart()) {
                ++s->idle;
                s->workAvailable.wait(lock);
                --s->idle;
            }
            if (s->stopping) return;
            OperationPtr operation = std::move(s->pending.front());
            s->pending.pop_front();
            ++s->running;
            lock.unlock();
            operation->start();
            operation.reset();
            lock.lock();
            --s->running;
            if (s->running == 0 && s->pending.empty()) s->drained.notify_all();
        }
    }
};

OperationQueue::OperationQueue() : state_(std::make_shared<State>()) {}

OperationQueue::~OperationQueue() {
    std::deque<OperationPtr> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->pending);
        threads.swap(state_->threads);
    }
    state_->workAvailable.notify_all();
    state_->drained.notify_all();
    dropped.clear();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
}

long OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxCount;
}

void OperationQueue::setMaxConcurrentOperationCount(long count) {
    std::lock_guard lock(state_->mutex);
    state_->maxCount = count;
    State::spawnIfNeeded(state_);
    state_->workAvailable.notify_all();
}

void OperationQueue::addOperation(OperationPtr operation) {
    if (!operation) return;
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->pending.push_back(std::move(operation));
    State::spawnIfNeeded(state_);
    if (state_->idle) state_->workAvailable.notify_one();
}

void OperationQueue::addOperations(std::vector<OperationPtr> operations) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    std::size_t added = 0;
    for (auto& operation : operations) {
        if (!operation) continue;
        state_->pending.push_back(std::move(operation));
        ++added;
    }
    State::spawnIfNeeded(state_);
    if (added == 1) state_->workAvailable.notify_one();
    else if (added > 1) state_->workAvailable.notify_all();
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) {
    addOperation(BlockOperation::make(std::move(block)));
}

void OperationQueue::cancelAllOperations() {
    std::vector<OperationPtr> all;
    {
        std::lock_guard lock(state_->mutex);
        all.assign(state_->pending.begin(), state_->pending.end());
    }
    for (auto& operation : all) operation->cancel();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(state_->mutex);
    return state_->suspended;
}

void OperationQueue::setSuspended(bool suspended) {
    std::lock_guard lock(state_->mutex);
    state_->suspended = suspended;
    if (!suspended) {
        State::spawnIfNeeded(state_);
        state_->workAvailable.notify_all();
    }
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(state_->mutex);
    state_->drained.wait(lock, [&] {
        return state_->stopping || (state_->pending.empty() && state_->running == 0);
    });
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending.size() + state_->running;
}

}  // namespace foundation
