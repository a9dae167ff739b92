#include "Foundation/OperationQueue.h"

#include <algorithm>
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
    std::condition_variable threadsStarted;
    std::deque<OperationPtr> pending;
    std::vector<std::thread> threads;
    long maxCount = DefaultMaxConcurrentOperationCount;
    Order order = Order::added;
    std::size_t running = 0;
    std::size_t idle = 0;
    // Threads being started outside the lock, not yet in `threads`.
    std::size_t starting = 0;
    bool suspended = false;
    bool stopping = false;

    std::size_t limit() const {
        if (maxCount > 0) return static_cast<std::size_t>(maxCount);
        unsigned cores = std::thread::hardware_concurrency();
        return cores ? cores : 1;
    }
    bool canStart() const { return !suspended && !pending.empty() && running < limit(); }

    OperationPtr take() {
        OperationPtr operation;
        if (order == Order::newestFirst) {
            operation = std::move(pending.back());
            pending.pop_back();
        } else {
            operation = std::move(pending.front());
            pending.pop_front();
        }
        return operation;
    }

    // How many more workers to start for work that waits and that no idle worker will take;
    // they count as idle and starting from here on. Call it under the lock, then start them
    // with startThreads after letting the lock go: a thread takes long to make, and the other
    // workers would wait for the lock all that time.
    std::size_t threadsToStart() {
        std::size_t wanted = std::min(limit(), running + pending.size());
        std::size_t count = 0;
        while (!suspended && !stopping && threads.size() + starting < wanted && idle < pending.size()) {
            ++starting;
            ++idle;  // counted as idle until it takes an operation
            ++count;
        }
        return count;
    }

    static void startThreads(const std::shared_ptr<State>& s, std::size_t count) {
        for (; count > 0; --count) {
            std::thread thread;
            try {
                thread = std::thread(&State::work, s);
            } catch (...) {
                // The threads not made are no longer counted; the caller hears why.
                std::lock_guard lock(s->mutex);
                s->starting -= count;
                s->idle -= count;
                if (s->starting == 0) s->threadsStarted.notify_all();
                throw;
            }
            std::lock_guard lock(s->mutex);
            s->threads.push_back(std::move(thread));
            if (--s->starting == 0) s->threadsStarted.notify_all();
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
            OperationPtr operation = s->take();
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
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        // A thread being started may already run an operation: it must be joined like the rest.
        state_->threadsStarted.wait(lock, [&] { return state_->starting == 0; });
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
    std::size_t start;
    {
        std::lock_guard lock(state_->mutex);
        state_->maxCount = count;
        start = state_->threadsToStart();
        state_->workAvailable.notify_all();
    }
    State::startThreads(state_, start);
}

OperationQueue::Order OperationQueue::order() const {
    std::lock_guard lock(state_->mutex);
    return state_->order;
}

void OperationQueue::setOrder(Order order) {
    std::lock_guard lock(state_->mutex);
    state_->order = order;
}

void OperationQueue::addOperation(OperationPtr operation) {
    if (!operation) return;
    std::size_t start;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->pending.push_back(std::move(operation));
        start = state_->threadsToStart();
        if (state_->idle > state_->starting) state_->workAvailable.notify_one();
    }
    State::startThreads(state_, start);
}

void OperationQueue::addOperations(std::vector<OperationPtr> operations) {
    std::size_t start;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        std::size_t added = 0;
        const bool newestFirst = state_->order == Order::newestFirst;
        // Newest first takes from the back: the first of this call goes in last.
        auto put = [&](OperationPtr& operation) {
            if (!operation) return;
            state_->pending.push_back(std::move(operation));
            ++added;
        };
        if (newestFirst) std::for_each(operations.rbegin(), operations.rend(), put);
        else std::for_each(operations.begin(), operations.end(), put);
        start = state_->threadsToStart();
        // Workers being started take work of their own accord; only the waiting ones need a wake.
        if (state_->idle > state_->starting) {
            if (added == 1) state_->workAvailable.notify_one();
            else if (added > 1) state_->workAvailable.notify_all();
        }
    }
    State::startThreads(state_, start);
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
    std::size_t start = 0;
    {
        std::lock_guard lock(state_->mutex);
        state_->suspended = suspended;
        if (!suspended) {
            start = state_->threadsToStart();
            state_->workAvailable.notify_all();
        }
    }
    State::startThreads(state_, start);
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(state_->mutex);
    state_->drained.wait(lock, [&] { return state_->stopping || (state_->pending.empty() && state_->running == 0); });
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending.size() + state_->running;
}

}  // namespace foundation
