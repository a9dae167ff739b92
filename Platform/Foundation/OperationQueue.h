#pragma once
// Operations and a queue that runs a bounded number of them at once on its own threads.
// An operation cancelled before it starts finishes without running its body.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace foundation {

class Operation : public std::enable_shared_from_this<Operation> {
public:
    virtual ~Operation() = default;

    // The body. Subclasses override it; the queue runs it at most once.
    virtual void main() {}

    // Runs the body unless cancelled, then marks the operation finished.
    void start();
    // Marks the operation cancelled; a running body is not interrupted.
    void cancel() { cancelled_.store(true, std::memory_order_release); }

    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    bool isExecuting() const { return state_.load(std::memory_order_acquire) == State::Executing; }
    bool isFinished() const { return state_.load(std::memory_order_acquire) == State::Finished; }

private:
    enum class State { Ready, Executing, Finished };
    std::atomic<State> state_{State::Ready};
    std::atomic<bool> cancelled_{false};
};

using OperationPtr = std::shared_ptr<Operation>;

class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
    static std::shared_ptr<BlockOperation> make(std::function<void()> block) {
        return std::make_shared<BlockOperation>(std::move(block));
    }
    void main() override {
        if (block_) block_();
    }

private:
    std::function<void()> block_;
};

class OperationQueue {
public:
    // As many operations at once as the machine has cores.
    static constexpr long DefaultMaxConcurrentOperationCount = -1;

    OperationQueue();
    // Waiting operations are dropped without running; running ones finish first (unless the
    // queue is destroyed from one of its own operations).
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    long maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(long count);

    // The order in which waiting operations start.
    enum class Order {
        // The order they were added (the default).
        added,
        // The latest addition first: the operations of the last addOperations call, in the order
        // given there, then those of the call before it. A caller whose operations add more
        // operations walks a tree depth first this way, with fewer of them waiting at once.
        newestFirst,
    };
    Order order() const;
    // Applies to every operation that starts afterwards, those already waiting included.
    void setOrder(Order order);

    // Operations start in the queue's order, at most maxConcurrentOperationCount at once.
    void addOperation(OperationPtr operation);
    // Adds several under one lock, in order.
    void addOperations(std::vector<OperationPtr> operations);
    void addOperationWithBlock(std::function<void()> block);

    // Cancels every operation waiting in the queue now: each finishes without its body.
    void cancelAllOperations();

    // A suspended queue starts no further operations; running ones finish.
    bool isSuspended() const;
    void setSuspended(bool suspended);

    // Blocks until no operation is waiting or running, including operations that are added
    // (by other threads or by running operations) while it waits. Never call it from an
    // operation of this queue.
    void waitUntilAllOperationsAreFinished();

    // Operations waiting or running.
    std::size_t operationCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace foundation
