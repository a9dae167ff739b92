#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Dispatch/Once.h"
#include "Dispatch/Queue.h"
#include "Dispatch/Semaphore.h"

using dispatch::Queue;
using dispatch::Semaphore;

namespace {

// Generous guard against a hang; never a measure of speed.
constexpr double kGuard = 20.0;

void waitIdle(const std::shared_ptr<Queue>& q) {
    q->sync([] {});
}

}  // namespace

TEST(SerialQueue, RunsBlocksOneAtATimeInOrder) {
    auto q = Queue::makeSerial("com.test.order");
    std::vector<int> seen;
    std::atomic<int> inFlight{0};
    std::atomic<int> overlap{0};
    for (int i = 0; i < 500; ++i) {
        q->async([&, i] {
            if (inFlight.fetch_add(1) != 0) overlap++;
            seen.push_back(i);
            if (i % 50 == 0) std::this_thread::yield();
            inFlight.fetch_sub(1);
        });
    }
    waitIdle(q);
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(q->label(), "com.test.order");
}

TEST(SerialQueue, SyncReturnsAfterEarlierBlocksAndItsOwn) {
    auto q = Queue::makeSerial("com.test.sync");
    std::vector<int> seen;
    q->async([&] { seen.push_back(1); });
    q->sync([&] { seen.push_back(2); });
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(Queue, IsCurrentFollowsTheRunningBlockAndNestedSync) {
    auto a = Queue::makeSerial("com.test.a");
    auto b = Queue::makeSerial("com.test.b");
    struct Seen {
        bool aInA, bInA, aInB, bInB, mainInB, mainThreadInB;
        std::string labelInB;
    } seen{};
    a->sync([&] {
        seen.aInA = a->isCurrent();
        seen.bInA = b->isCurrent();
        b->sync([&] {
            seen.aInB = a->isCurrent();
            seen.bInB = b->isCurrent();
            seen.mainInB = Queue::main()->isCurrent();  // sync'd from the main thread, through a
            seen.mainThreadInB = dispatch::isMainThread();
            seen.labelInB = Queue::currentLabel();
        });
    });
    EXPECT_TRUE(seen.aInA);
    EXPECT_FALSE(seen.bInA);
    EXPECT_TRUE(seen.aInB);
    EXPECT_TRUE(seen.bInB);
    EXPECT_TRUE(seen.mainInB);
    EXPECT_FALSE(seen.mainThreadInB);
    EXPECT_EQ(seen.labelInB, "com.test.b");
    EXPECT_FALSE(a->isCurrent());
    EXPECT_FALSE(b->isCurrent());

    bool mainInAsync = true;
    a->async([&] { mainInAsync = Queue::main()->isCurrent(); });
    waitIdle(a);
    EXPECT_FALSE(mainInAsync) << "an async block does not inherit its submitter's queues";
}

TEST(Queue, MainThreadIsTheInitialThread) {
    EXPECT_TRUE(dispatch::isMainThread());
    EXPECT_TRUE(Queue::main()->isCurrent());
    bool onThread = true;
    std::thread([&] { onThread = dispatch::isMainThread() || Queue::main()->isCurrent(); }).join();
    EXPECT_FALSE(onThread);
}

TEST(GlobalQueue, RunsBlocksAtTheSameTime) {
    constexpr int kBlocks = 4;  // the global queue is at least this wide
    std::atomic<int> arrived{0};
    Semaphore allArrived(0);
    Semaphore finished(0);
    std::atomic<int> sawAll{0};
    for (int i = 0; i < kBlocks; ++i) {
        Queue::global()->async([&] {
            if (arrived.fetch_add(1) + 1 == kBlocks) {
                for (int j = 0; j < kBlocks; ++j) allArrived.signal();
            }
            // Only returns true when every block is running at once.
            if (allArrived.waitFor(kGuard)) sawAll++;
            finished.signal();
        });
    }
    for (int i = 0; i < kBlocks; ++i) ASSERT_TRUE(finished.waitFor(kGuard));
    EXPECT_EQ(sawAll.load(), kBlocks);
}

TEST(Queue, BlocksThatWaitForLaterBlocksDoNotStarve) {
    // Each queue's block waits for the next queue's block; all must end however many threads the
    // pool started with.
    constexpr int kQueues = 24;
    std::vector<std::shared_ptr<Queue>> queues;
    std::vector<std::unique_ptr<Semaphore>> ready;
    for (int i = 0; i < kQueues; ++i) {
        queues.push_back(Queue::makeSerial("com.test.chain." + std::to_string(i)));
        ready.push_back(std::make_unique<Semaphore>(0));
    }
    Semaphore done(0);
    for (int i = 0; i < kQueues; ++i) {
        queues[i]->async([&, i] {
            if (i + 1 < kQueues) ready[i + 1]->wait();
            ready[i]->signal();
            done.signal();
        });
    }
    for (int i = 0; i < kQueues; ++i) ASSERT_TRUE(done.waitFor(kGuard));
}

TEST(Queue, AsyncAfterSubmitsToItsQueue) {
    auto q = Queue::makeSerial("com.test.after");
    Semaphore fired(0);
    bool onQueue = false;
    q->asyncAfter(0.01, [&] {
        onQueue = q->isCurrent();
        fired.signal();
    });
    ASSERT_TRUE(fired.waitFor(kGuard));
    EXPECT_TRUE(onQueue);
}

TEST(Semaphore, CountsSignalsAndTimesOut) {
    Semaphore s(2);
    EXPECT_TRUE(s.waitFor(0));
    EXPECT_TRUE(s.waitFor(0));
    EXPECT_FALSE(s.waitFor(0));
    EXPECT_FALSE(s.waitFor(0.005));
    s.signal();
    EXPECT_TRUE(s.waitFor(0));

    for (double odd : {-1.0, std::nan("")}) EXPECT_FALSE(s.waitFor(odd));
    EXPECT_EQ(dispatch::waitDuration(1e300), dispatch::waitDuration(1e10)) << "capped, not overflowed";

    Semaphore zero(0);
    std::thread t([&] { zero.signal(); });
    zero.wait();
    t.join();
}

// Waiters watch for a moment before they sleep; a signal or a block that comes just as one
// stops watching must still reach it. The pauses straddle the watch, so every path is taken:
// caught while watching, caught on the last look, and woken from sleep. A lost wake-up shows as
// a wait that runs out (a guard of seconds, for hand-offs of microseconds); how long a hand-off
// takes is not measured, since a busy machine may leave a woken thread waiting for a processor.
TEST(HandOff, NoSignalOrBlockIsLostAroundTheWatchBeforeSleep) {
    static constexpr int kPauses[] = {0, 5, 20, 45, 50, 55, 80, 200, 1000};
    constexpr int kRounds = 900;
    auto woken = [&](Semaphore& s) { return s.waitFor(kGuard); };
    Semaphore ping(0), pong(0);
    std::atomic<bool> lost{false};
    std::thread peer([&] {
        for (int i = 0; i < kRounds && !lost; ++i) {
            if (!woken(ping)) lost = true;
            std::this_thread::sleep_for(std::chrono::microseconds(kPauses[i % 9]));
            pong.signal();
        }
    });
    for (int i = 0; i < kRounds && !lost; ++i) {
        ping.signal();
        if (!woken(pong)) lost = true;
    }
    ping.signal();  // the peer may still wait for one
    peer.join();
    EXPECT_FALSE(lost.load()) << "a semaphore signal was lost";

    // The same between serial queues on the pool: each block hands on to the next queue after
    // a pause, while the pool's threads watch, sleep and wake.
    struct Ring {
        std::vector<std::shared_ptr<Queue>> queues;
        Semaphore finished{0};
        std::atomic<int> hops{0};
        void hop(const std::shared_ptr<Ring>& self, int n) {
            std::this_thread::sleep_for(std::chrono::microseconds(kPauses[n % 9]));
            if (++hops == kRounds) {
                finished.signal();
                return;
            }
            queues[n % 3]->async([self, n] { self->hop(self, n + 1); });
        }
    };
    auto ring = std::make_shared<Ring>();
    for (int i = 0; i < 3; ++i) ring->queues.push_back(Queue::makeSerial("com.test.ring" + std::to_string(i)));
    ring->queues[0]->async([ring] { ring->hop(ring, 0); });
    EXPECT_TRUE(ring->finished.waitFor(kGuard)) << "a block was lost after " << ring->hops.load() << " hand-offs";
}

// A thread with nothing else to do may run a block of a free serial queue itself instead of
// waking a pool thread for it; the queue stays serial and in order whichever way a block goes.
TEST(SerialQueue, RunHereOrAsyncRunsOnTheCallerOnlyWhenTheQueueIsFree) {
    auto q = Queue::makeSerial("com.test.here");
    const auto caller = std::this_thread::get_id();

    // Free: the block runs before the call returns, on this thread, as the queue's; what it
    // queues runs after it, in order, on the pool.
    std::vector<int> seen;
    std::mutex m;
    auto note = [&](int i) {
        std::lock_guard lock(m);
        seen.push_back(i);
    };
    bool ranHere = false, current = false;
    q->runHereOrAsync([&] {
        ranHere = std::this_thread::get_id() == caller;
        current = q->isCurrent();
        note(0);
        q->async([&] { note(1); });
        q->runHereOrAsync([&] { note(2); });  // inside the queue: queued, never nested
        note(3);
    });
    EXPECT_TRUE(ranHere);
    EXPECT_TRUE(current);
    waitIdle(q);
    EXPECT_EQ(seen, (std::vector<int>{0, 3, 1, 2}));

    // Busy: the block waits for the one running, and the caller goes on at once.
    Semaphore release(0), started(0);
    q->async([&] {
        started.signal();
        release.wait();
        note(4);
    });
    ASSERT_TRUE(started.waitFor(kGuard));
    std::atomic<bool> ranOnCaller{false};
    q->runHereOrAsync([&] {
        ranOnCaller = std::this_thread::get_id() == caller;
        note(5);
    });
    release.signal();
    waitIdle(q);
    EXPECT_FALSE(ranOnCaller);
    EXPECT_EQ(seen, (std::vector<int>{0, 3, 1, 2, 4, 5}));

    // From inside another queue's block: queued for the pool, not run inside that block.
    auto other = Queue::makeSerial("com.test.here.other");
    std::atomic<bool> nested{false}, inside{false};
    Semaphore done(0);
    other->sync([&] {
        const auto outer = std::this_thread::get_id();
        inside = true;
        q->runHereOrAsync([&, outer] {
            if (inside && std::this_thread::get_id() == outer) nested = true;
            done.signal();
        });
        inside = false;
    });
    ASSERT_TRUE(done.waitFor(kGuard));
    EXPECT_FALSE(nested);
}

// Many threads handing blocks to one serial queue, some running them themselves and some
// queueing them: none is lost, none overlaps another, and each thread's blocks keep its order.
TEST(SerialQueue, RunHereOrAsyncKeepsTheQueueSerialAndInOrderUnderContention) {
    auto q = Queue::makeSerial("com.test.here.contended");
    constexpr int kThreads = 6, kBlocks = 2000;
    std::atomic<int> inFlight{0}, overlap{0};
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) {
                auto block = [&, t, i] {
                    if (inFlight.fetch_add(1) != 0) overlap++;
                    seen[t].push_back(i);
                    if (i % 64 == 0) std::this_thread::yield();
                    inFlight.fetch_sub(1);
                };
                if (t % 2 == 0) q->runHereOrAsync(block);
                else q->async(block);
            }
        });
    }
    for (auto& th : threads) th.join();
    waitIdle(q);
    EXPECT_EQ(overlap.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kBlocks)) << "thread " << t;
        for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(Semaphore, MayGoAsSoonAsItsWaitReturns) {
    // sync() and callers like it let the semaphore go once wait() returns, while the signalling
    // thread may still be inside signal(); the sanitizers see any use after that.
    auto q = Queue::makeSerial("com.test.signal-and-go");
    for (int i = 0; i < 5000; ++i) {
        auto s = std::make_unique<Semaphore>(0);
        q->async([p = s.get()] { p->signal(); });
        // A signal that lands in the next round's semaphore shows as a wait that runs out.
        ASSERT_TRUE(s->waitFor(kGuard)) << "round " << i;
    }
    waitIdle(q);
}

TEST(Once, RunsOnceAcrossThreads) {
    dispatch::OnceFlag flag;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { dispatch::once(flag, [&] { runs++; }); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
}

TEST(DispatchPrecondition, PassesOnTheQueue) {
    dispatch::dispatchPrecondition(*Queue::main(), "main");
    auto q = Queue::makeSerial("com.test.pass");
    q->sync([&] { dispatch::dispatchPrecondition(q, "inside"); });
}

TEST(DispatchPreconditionDeathTest, StopsTheProcessNamingQueueAndPlace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto q = Queue::makeSerial("com.test.expected");
    EXPECT_DEATH(dispatch::dispatchPrecondition(*q, "start(on:)"),
                 "dispatchPrecondition failed in start\\(on:\\): expected to run on queue "
                 "\"com.test.expected\", but running on queue \"main-thread\"");
    auto other = Queue::makeSerial("com.test.other");
    EXPECT_DEATH(other->sync([&] { dispatch::dispatchPrecondition(*q, "init(with:)"); }),
                 "in init\\(with:\\).*\"com.test.expected\".*queue \"com.test.other\"");
    EXPECT_DEATH(std::thread([&] { dispatch::dispatchPrecondition(*Queue::main(), "setup()"); }).join(),
                 "\"main-thread\", but running on a thread outside any queue");
}

TEST(DispatchPreconditionDeathTest, SyncOnTheRunningQueueStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto q = Queue::makeSerial("com.test.self");
    EXPECT_DEATH(q->sync([&] { q->sync([] {}); }), "sync\\(\\) on queue \"com.test.self\".*would deadlock");
    EXPECT_DEATH(Queue::main()->sync([] {}), "sync\\(\\) on queue \"main-thread\".*would deadlock");
}

TEST(ForkedChildDeathTest, QueuesWorkInAForkedChild) {
    // Threads exist before the fork; a fast (forking) death test child must still run blocks.
    auto before = Queue::makeSerial("com.test.before");
    before->sync([] {});
    Queue::global()->async([] {});
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            auto q = Queue::makeSerial("com.test.child");
            Semaphore ran(0);
            q->async([&] { ran.signal(); });
            Queue::global()->async([&] { ran.signal(); });
            q->asyncAfter(0, [&] { ran.signal(); });
            bool ok = ran.waitFor(kGuard) && ran.waitFor(kGuard) && ran.waitFor(kGuard);
            std::_Exit(ok ? 0 : 1);  // the parent's threads, gone here, would look like leaks
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}
