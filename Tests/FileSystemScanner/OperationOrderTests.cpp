// The operation queue's start order, and its threads, which are made outside its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/OperationQueue.h"

namespace {

using foundation::OperationQueue;

// Adds A and B one at a time, then C and D in one call, to a suspended queue of one thread,
// and gives the order they ran in.
std::string runOrder(std::optional<OperationQueue::Order> order) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    if (order) queue.setOrder(*order);
    queue.setSuspended(true);
    std::mutex mutex;
    std::string ran;
    auto op = [&](char name) {
        return foundation::BlockOperation::make([&, name] {
            std::lock_guard lock(mutex);
            ran += name;
        });
    };
    queue.addOperation(op('A'));
    queue.addOperation(op('B'));
    queue.addOperations({op('C'), op('D')});
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    return ran;
}

}  // namespace

TEST(OperationQueueOrder, AddedOrderUnlessNewestFirstIsAskedFor) {
    EXPECT_EQ(OperationQueue().order(), OperationQueue::Order::added);
    EXPECT_EQ(runOrder(std::nullopt), "ABCD");
    EXPECT_EQ(runOrder(OperationQueue::Order::added), "ABCD");
    // The latest call first, and one call's operations in the order given there.
    EXPECT_EQ(runOrder(OperationQueue::Order::newestFirst), "CDBA");
}

TEST(OperationQueueOrder, EveryThreadIsStartedForWorkThatWaits) {
    // Eight operations that each wait until all eight run: they end only if eight threads start.
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(8);
    std::mutex mutex;
    std::condition_variable all;
    int arrived = 0;
    for (int i = 0; i < 8; ++i) {
        queue.addOperationWithBlock([&] {
            std::unique_lock lock(mutex);
            if (++arrived == 8) all.notify_all();
            all.wait(lock, [&] { return arrived == 8; });
        });
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(arrived, 8);
}

TEST(OperationQueueOrder, MayBeDestroyedWhileOperationsAddMoreAndStartThreads) {
    // Each operation adds two more, so threads are being started when the queue goes. A thread
    // still being started then must be waited for like the others, or it would be left running
    // (and its handle destroyed unjoined, which ends the process).
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> ran{0};
        {
            auto queue = std::make_unique<OperationQueue>();
            queue->setMaxConcurrentOperationCount(8);
            OperationQueue* q = queue.get();
            std::function<void()> spread;
            spread = [&] {
                if (++ran > 2000) return;
                q->addOperations({foundation::BlockOperation::make(spread), foundation::BlockOperation::make(spread)});
            };
            queue->addOperationWithBlock(spread);
            while (ran.load() < 2) std::this_thread::yield();
            queue.reset();
        }
        const int after = ran.load();
        EXPECT_EQ(ran.load(), after) << "an operation ran after the queue was destroyed";
    }
}
