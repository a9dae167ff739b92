/*
 * Exercises the main RunLoop, its timers, main-queue draining, descriptor sources and observers
 * against a VirtualClock that the fixture installs at kStart. Virtual time moves only when a run
 * with a deadline reaches it or a test calls advance; runUntil and runOnce leave it where it is.
 * Fixture tests reset the loop before and after each test, which invalidates timers and drops
 * queued main blocks, and remove the virtual clock afterwards. Nested runs in the modal and
 * tracking modes, stop from other threads and one real-clock timer are also covered.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Dispatch/Queue.h"
#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "Foundation/Timer.h"

using namespace foundation;
using dispatch::Queue;

namespace {

// Every expected time below is written as kStart plus an offset in seconds.
constexpr double kStart = 1000;
constexpr double kGuard = 20.0;  // real-time guard against a hang, never a measure of speed

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting in SetUp as well as TearDown clears whatever an earlier test left on the
        // shared main loop, including the non-fixture real-clock test.
        loop.resetForTesting();
        clock = VirtualClock::install(kStart);
    }
    void TearDown() override {
        loop.resetForTesting();
        // Removing the virtual clock matters: RunLoopRealClock asserts that no virtual clock is
        // installed before it starts.
        Clock::setCurrent(nullptr);
    }

    // This is a reference to the single main loop, so every test shares it; that is why both SetUp
    // and TearDown reset it.
    RunLoop& loop = RunLoop::main();
    std::shared_ptr<VirtualClock> clock;
};

}  // namespace

// Scheduled at 1000 with 5 s, the timer has fireDate 1005, and a non-repeating timer reports
// interval 0. runFor(4.9) stops at 1004.9 without firing. runFor(0.2) fires it at exactly 1005 and
// still returns at 1005.1, so a run carries on to its deadline after a timer fires.
TEST_F(RunLoopTest, OneShotTimerFiresOnceAtItsTimeThenEnds) {
    std::vector<double> fired;
    auto timer = Timer::scheduled(5.0, false, [&](Timer&) { fired.push_back(clock->now()); });
    EXPECT_EQ(timer->fireDate(), kStart + 5);
    EXPECT_EQ(timer->timeInterval(), 0);

    loop.runFor(4.9);
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(timer->isValid());

    loop.runFor(0.2);
    EXPECT_EQ(fired, (std::vector<double>{kStart + 5}));
    EXPECT_FALSE(timer->isValid());
    EXPECT_DOUBLE_EQ(clock->now(), kStart + 5.1);

    loop.runFor(3600);
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(RunLoopTest, IntervalOfZeroOrLessFiresOnTheNextTurn) {
    // Zero, negative and NaN intervals are all handled the same way: the timer is due at once but
    // fires only in a later turn, and virtual time stays at kStart throughout.
    for (double interval : {0.0, -5.0, std::nan("")}) {
        int fired = 0;
        auto timer = Timer::scheduled(interval, false, [&](Timer&) { fired++; });
        EXPECT_EQ(fired, 0) << interval << ": never inside scheduled()";
        loop.runFor(0);
        EXPECT_EQ(fired, 1) << interval;
        EXPECT_FALSE(timer->isValid());
    }
    EXPECT_EQ(clock->now(), kStart);
}

TEST_F(RunLoopTest, InfiniteIntervalNeverFires) {
    int fired = 0;
    auto timer = Timer::scheduled(INFINITY, false, [&](Timer&) { fired++; });
    loop.runFor(1e12);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer->isValid());
    // runMode returns true when it reaches its deadline, even though an infinite timer is still
    // pending.
    EXPECT_TRUE(loop.runMode(RunLoopMode::Default, clock->now()));
}

// Each action schedules the next zero-interval timer, yet all five fire within a single runFor(0),
// so that run keeps serving timers that become due at the unchanged current time.
TEST_F(RunLoopTest, ZeroIntervalTimersScheduledByTimersWaitForTheNextTurn) {
    int fired = 0;
    std::function<void(Timer&)> again = [&](Timer&) {
        if (++fired < 5) Timer::scheduled(0, false, again);
    };
    Timer::scheduled(0, false, again);
    loop.runFor(0);
    EXPECT_EQ(fired, 5);
}

// Ticks land at 1001, 1002 and 1003. After the clock jumps to 1013.5, one late tick fires at
// 1013.5 and the next fireDate is 1014, not 1014.5. The skipped ticks from 1004 to 1013 are
// dropped and the original one-second phase is kept.
TEST_F(RunLoopTest, RepeatingTimerDoesNotMakeUpMissedTicksAndKeepsItsPhase) {
    std::vector<double> ticks;
    auto timer = Timer::scheduled(1.0, true, [&](Timer&) { ticks.push_back(clock->now()); });
    EXPECT_EQ(timer->timeInterval(), 1.0);
    loop.runFor(3);
    EXPECT_EQ(ticks, (std::vector<double>{kStart + 1, kStart + 2, kStart + 3}));

    // The main thread was busy for 10.5 s: one late tick, then on the old phase again.
    clock->advance(10.5);
    loop.runFor(0);
    ASSERT_EQ(ticks.size(), 4u);
    EXPECT_EQ(ticks.back(), kStart + 13.5);
    EXPECT_EQ(timer->fireDate(), kStart + 14);
    loop.runFor(1);
    EXPECT_EQ(ticks.back(), kStart + 14);
    EXPECT_EQ(ticks.size(), 5u);
    EXPECT_TRUE(timer->isValid());
}

// The one-shot is invalidated before its time and never fires. The repeating timer invalidates
// itself inside its third call, at 1003.
TEST_F(RunLoopTest, InvalidatedTimersNeverFireAgain) {
    int oneShot = 0, repeating = 0;
    auto a = Timer::scheduled(1, false, [&](Timer&) { oneShot++; });
    auto b = Timer::scheduled(1, true, [&](Timer& t) {
        if (++repeating == 3) t.invalidate();
    });
    a->invalidate();
    EXPECT_FALSE(a->isValid());
    loop.runFor(10);
    EXPECT_EQ(oneShot, 0);
    EXPECT_EQ(repeating, 3);
    EXPECT_FALSE(b->isValid());
    // nextFireDate returns a negative value once no timer is left in the mode.
    EXPECT_LT(loop.nextFireDate(RunLoopMode::Default), 0) << "no timer left";
}

// Timers run in fireDate order. The two timers due at 2 fire in the order they were scheduled, b
// before B.
TEST_F(RunLoopTest, TimersFireInFireDateOrderThenSchedulingOrder) {
    std::string order;
    auto add = [&](double at, char name) { Timer::scheduled(at, false, [&order, name](Timer&) { order += name; }); };
    add(3, 'c');
    add(1, 'a');
    add(2, 'b');
    add(2, 'B');
    add(0.5, '0');
    loop.runFor(5);
    EXPECT_EQ(order, "0abBc");

    // Also when they are all overdue at once.
    order.clear();
    // These are scheduled after the first run, from 1005, so they are due at 1008, 1006 and 1007.
    // The clock then jumps to 1015, and they still fire in fireDate order x, y, z.
    add(3, 'z');
    add(1, 'x');
    add(2, 'y');
    clock->advance(10);
    loop.runFor(0);
    EXPECT_EQ(order, "xyz");
}

// The one-shot due at 1001 starts a nested run in the same mode. Inside it, the ticker fires at
// 1001 and 1002, then "2" at 1002 (ticker scheduled first), then the ticker at 1003, giving
// "<tt2t". The running one-shot is never entered again. The nested run moves the clock to 1011,
// past the outer deadline of 1001, so the outer run ends right after ">".
TEST_F(RunLoopTest, ATimerDoesNotFireAgainInsideARunThatItsActionStarts) {
    std::string order;
    Timer::scheduled(1, false, [&](Timer&) {
        order += "<";
        loop.runFor(10);  // a modal loop in the same mode, say
        order += ">";
    });
    auto ticker = Timer::scheduled(1, true, [&](Timer& t) {
        order += "t";
        if (order.size() > 30) t.invalidate();
    });
    Timer::scheduled(2, false, [&](Timer&) { order += "2"; });
    loop.runFor(1);
    EXPECT_EQ(order.substr(0, 5), "<tt2t") << order;
    EXPECT_EQ(order.back(), '>') << "the repeating timer fired during the nested run, but not its own action";
    EXPECT_EQ(std::count(order.begin(), order.end(), '<'), 1);
    ticker->invalidate();
}

// A block queued by the timer due at 1001 runs before the timer due at 1002.
TEST_F(RunLoopTest, MainQueueIsDrainedBetweenTimers) {
    std::string order;
    Timer::scheduled(1, false, [&](Timer&) {
        order += "1";
        Queue::main()->async([&] { order += "q"; });
    });
    Timer::scheduled(2, false, [&](Timer&) { order += "2"; });
    loop.runFor(3);
    EXPECT_EQ(order, "1q2");
}

namespace {

// The two members give the two forms of target action: one taking the Timer and one taking
// nothing.
struct Countdown {
    int ticks = 0;
    int plainTicks = 0;
    void tick(Timer&) { ticks++; }
    void plainTick() { plainTicks++; }
};

}  // namespace

// Neither timer keeps the target alive. Once it is freed, both report invalid straight away,
// before any further run, and no timer remains in the default mode.
TEST_F(RunLoopTest, TimerHoldsItsTargetWeaklyAndEndsWithIt) {
    auto target = std::make_shared<Countdown>();
    std::weak_ptr<Countdown> watch = target;
    auto withTimer = Timer::scheduled(1.0, true, target, &Countdown::tick);
    auto withoutArgument = Timer::scheduled(1.0, true, std::weak_ptr<Countdown>(target), &Countdown::plainTick);
    loop.runFor(2);
    EXPECT_EQ(target->ticks, 2);
    EXPECT_EQ(target->plainTicks, 2);

    target.reset();
    EXPECT_TRUE(watch.expired()) << "the timers kept the target alive";
    EXPECT_FALSE(withTimer->isValid());
    EXPECT_FALSE(withoutArgument->isValid());
    loop.runFor(5);
    EXPECT_LT(loop.nextFireDate(RunLoopMode::Default), 0);
}

// The action's lambda holds the only remaining reference; invalidate releases the action and with
// it the int.
TEST_F(RunLoopTest, InvalidateDropsWhatTheActionHolds) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    auto timer = Timer::scheduled(1, true, [held](Timer&) {});
    held.reset();
    EXPECT_FALSE(watch.expired());
    timer->invalidate();
    EXPECT_TRUE(watch.expired());
}

class RunLoopModeTest : public RunLoopTest, public ::testing::WithParamInterface<RunLoopMode> {};

// runFor(0) runs the outer block at 1000, which queues an inner block and then runs the nested
// mode for 5 s. Inside: the inner block runs in the nested mode, the common-modes timer fires at
// 1002 and the nested-mode timer at 1003. The default timer, due at 1001, waits until the nested
// run ends at 1005. The outer runFor(0) then fires it, and the mode is back to Default.
TEST_P(RunLoopModeTest, DefaultModeTimersWaitWhileANestedRunServesTheMainQueue) {
    const RunLoopMode nested = GetParam();
    std::vector<std::string> events;
    Timer::scheduled(
        1, false, [&](Timer&) { events.push_back("default timer at " + std::to_string(int(clock->now() - kStart))); });
    Timer::scheduled(
        2, false, [&](Timer&) { events.push_back("common timer in " + std::string(modeName(loop.currentMode()))); },
        kCommonModes);
    Timer::scheduled(
        3, false, [&](Timer&) { events.push_back("nested-mode timer"); }, modeBit(nested));

    Queue::main()->async([&] {
        // A modal panel or a mouse-tracking loop inside a main-queue block.
        Queue::main()->async([&] { events.push_back("block in " + std::string(modeName(loop.currentMode()))); });
        loop.runFor(5, nested);
        events.push_back("nested run over");
    });
    loop.runFor(0);

    const std::string mode = modeName(nested);
    EXPECT_EQ(events, (std::vector<std::string>{"block in " + mode, "common timer in " + mode, "nested-mode timer",
                                                "nested run over", "default timer at 5"}));
    EXPECT_EQ(loop.currentMode(), RunLoopMode::Default);
}

INSTANTIATE_TEST_SUITE_P(Nested, RunLoopModeTest,
                         ::testing::Values(RunLoopMode::ModalPanel, RunLoopMode::EventTracking), [](const auto& info) {
                             // Gives the two instances readable names instead of index numbers.
                             return info.param == RunLoopMode::ModalPanel ? "ModalPanel" : "EventTracking";
                         });

// The worker posts to the main queue from inside a block on its own serial queue. runUntil serves
// that block on the main thread, bounded by kGuard in real seconds. A false predicate with a zero
// limit makes runUntil return false.
TEST_F(RunLoopTest, RunUntilServesBlocksFromOtherThreadsOnTheMainThread) {
    std::atomic<bool> done{false};
    bool onMain = false;
    std::thread worker([&] {
        auto q = Queue::makeSerial("com.test.worker");
        q->sync([&] {
            Queue::main()->async([&] {
                onMain = dispatch::isMainThread();
                done = true;
            });
        });
    });
    EXPECT_TRUE(loop.runUntil([&] { return done.load(); }, kGuard));
    worker.join();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(clock->now(), kStart) << "runUntil does not move virtual time";
    EXPECT_FALSE(loop.runUntil([] { return false; }, 0.0));
}

TEST_F(RunLoopTest, TimerScheduledOnAnotherQueueFiresOnTheMainThread) {
    std::atomic<bool> fired{false};
    bool onMain = false;
    auto q = Queue::makeSerial("com.test.connection");
    q->async([&] {
        Timer::scheduled(5.0, false, [&](Timer&) {
            onMain = dispatch::isMainThread();
            fired = true;
        });
    });
    // The empty sync waits until the async block has run, so the timer exists before runFor
    // starts.
    q->sync([] {});
    loop.runFor(5);
    EXPECT_TRUE(fired);
    EXPECT_TRUE(onMain);
}

// The outer block queues a stop and then enters a modal run with a deadline far away. The stop
// ends only that modal run, which returns false. The detached thread then stops run(), which has
// no deadline of its own.
TEST_F(RunLoopTest, StopEndsTheInnermostRun) {
    std::vector<std::string> events;
    Queue::main()->async([&] {
        Queue::main()->async([&] { loop.stop(); });
        bool reachedTime = loop.runMode(RunLoopMode::ModalPanel, clock->now() + 1e9);
        events.push_back(reachedTime ? "modal timed out" : "modal stopped");
        std::thread([] { RunLoop::main().stop(); }).detach();  // from another thread, while run() waits
    });
    loop.run();
    events.push_back("run stopped");
    EXPECT_EQ(events, (std::vector<std::string>{"modal stopped", "run stopped"}));

    // A stop while nothing runs is dropped, and the stop of a nested run ends only that run.
    loop.stop();
    Queue::main()->async([&] {
        Queue::main()->async([&] { loop.stop(); });
        loop.runFor(0, RunLoopMode::ModalPanel);
    });
    EXPECT_TRUE(loop.runMode(RunLoopMode::Default, clock->now()));
}

TEST_F(RunLoopTest, RunModeReturnsAtItsTimeWhenTheClockMoves) {
    // runMode waits on a virtual deadline. Another thread moving the clock past kStart + 1 is
    // enough to end the wait.
    std::thread([c = clock] { c->advance(2); }).detach();
    EXPECT_TRUE(loop.runMode(RunLoopMode::Default, kStart + 1));
}

TEST_F(RunLoopTest, SourcesRunOnTheMainThreadInTheirModes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    bool onMain = false;
    // The source is registered for the default mode only. That is why the modal turn below leaves
    // the bytes unread until runUntil serves them.
    int id = loop.addSource(fds[0], modeBit(RunLoopMode::Default), [&] {
        char buf[16];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) got.append(buf, n);
        onMain = dispatch::isMainThread();
    });
    std::thread([&] { ASSERT_EQ(::write(fds[1], "ab", 2), 2); }).join();
    loop.runFor(0, RunLoopMode::ModalPanel);
    EXPECT_EQ(got, "") << "not a source of the modal mode";
    EXPECT_TRUE(loop.runUntil([&] { return got == "ab"; }, kGuard));
    EXPECT_TRUE(onMain);

    // After removal, new data on the pipe reaches no callback.
    loop.removeSource(id);
    ASSERT_EQ(::write(fds[1], "c", 1), 1);
    loop.runFor(0);
    EXPECT_EQ(got, "ab");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(RunLoopTest, SourceWhoseDescriptorWasClosedIsDropped) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int calls = 0;
    // With both ends closed before any run, the callback is never called over two turns, and
    // neither turn blocks.
    loop.addSource(fds[0], kCommonModes, [&] { calls++; });
    ::close(fds[0]);
    ::close(fds[1]);
    loop.runFor(0);
    loop.runFor(0);
    EXPECT_EQ(calls, 0);
}

TEST_F(RunLoopTest, BeforeWaitingObserversCoalesceAFewChangesIntoOneCall) {
    int changes = 0, paints = 0, paintedChanges = -1;
    bool dirty = false;
    // The observer does its work only when the dirty flag is set. All three queued blocks are
    // served before the loop prepares to wait, so a single call sees all three changes.
    int id = loop.addBeforeWaitingObserver(kCommonModes, [&] {
        if (!dirty) return;
        dirty = false;
        paints++;
        paintedChanges = changes;
    });
    for (int i = 0; i < 3; ++i) {
        Queue::main()->async([&] {
            changes++;
            dirty = true;
        });
    }
    loop.runFor(0, RunLoopMode::ModalPanel);
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(paintedChanges, 3);

    int modalOnly = 0;
    // An observer limited to ModalPanel is not called during a default-mode run. The removed
    // observer stays silent even though dirty is set.
    int other = loop.addBeforeWaitingObserver(modeBit(RunLoopMode::ModalPanel), [&] { modalOnly++; });
    loop.removeObserver(id);
    dirty = true;
    loop.runFor(0);
    EXPECT_EQ(paints, 1) << "removed";
    EXPECT_EQ(modalOnly, 0) << "not an observer of the default mode";
    loop.removeObserver(other);
}

// resetForTesting invalidates the repeating timer and drops the queued block, so a later run
// executes neither.
TEST_F(RunLoopTest, ResetForTestingEndsTimersAndDropsBlocks) {
    bool ran = false;
    auto timer = Timer::scheduled(1, true, [&](Timer&) { ran = true; });
    Queue::main()->async([&] { ran = true; });
    loop.resetForTesting();
    EXPECT_FALSE(timer->isValid());
    loop.runFor(5);
    EXPECT_FALSE(ran);
}

// With no virtual clock installed, the 0.01 s timer needs real time to pass. runUntil waits for it
// for at most kGuard seconds.
TEST(RunLoopRealClock, RunForWaitsForRealTimers) {
    RunLoop::main().resetForTesting();
    ASSERT_EQ(Clock::currentVirtual(), nullptr);
    int fired = 0;
    Timer::scheduled(0.01, false, [&](Timer&) { fired++; });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return fired > 0; }, kGuard));
    EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopTest, RunOnceReturnsAfterServingSomething) {
    // An event loop that waits for one event, whatever the clock does.
    bool got = false;
    // The join guarantees the block is queued before runOnce starts, so runOnce returns true after
    // serving it despite a deadline 1e9 s away.
    std::thread([] { Queue::main()->async([] {}); }).join();
    EXPECT_TRUE(loop.runOnce(RunLoopMode::EventTracking, clock->now() + 1e9));

    std::thread([&got] { Queue::main()->async([&got] { got = true; }); }).detach();
    while (!got) loop.runOnce(RunLoopMode::EventTracking, clock->now() + 1e9);
    EXPECT_EQ(clock->now(), kStart);

    // With nothing queued and the deadline already reached, runOnce returns false.
    EXPECT_FALSE(loop.runOnce(RunLoopMode::Default, clock->now())) << "nothing to serve, time is up";
    std::thread stopper([] {
        while (!RunLoop::main().isRunning()) std::this_thread::yield();
        RunLoop::main().stop();
    });
    EXPECT_FALSE(loop.runOnce(RunLoopMode::Default, clock->now() + 1e9)) << "stopped while waiting";
    stopper.join();
}
