#pragma once
// The main run loop: serves the main dispatch queue, timers and file-descriptor sources, one mode
// at a time. Runs happen on the main thread only (and may nest: a modal panel or a mouse-tracking
// loop runs inside a block or a timer). stop(), wakeUp(), adding timers and adding or removing
// sources are safe from any thread.

#include <functional>
#include <memory>

#include "Foundation/Clock.h"
#include "Foundation/RunLoopMode.h"
#include "Foundation/Timer.h"

namespace foundation {

class RunLoop {
public:
    static RunLoop& main();

    // Forever (until stop()), default mode.
    void run();
    // Runs one mode until `untilTime` (Clock time) or stop(); serves the main queue, timers of
    // that mode and sources of that mode. Returns false when stopped. Waits for time to pass:
    // with a VirtualClock the time moves only when something advances it.
    bool runMode(RunLoopMode mode, double untilTime);
    // One wait of the loop: serves what is ready, or waits until something is (a main-queue
    // block, a due timer of the mode, a readable source), `untilTime` passes or stop(). True when
    // something was served. For loops that wait for an event: `while (!got) runOnce(mode, t);`.
    bool runOnce(RunLoopMode mode, double untilTime);
    // Ends the innermost run; a stop made while nothing runs is ignored.
    void stop();
    // Mode of the innermost run; Default while nothing runs.
    RunLoopMode currentMode() const;
    bool isRunning() const;

    // Tests: with a VirtualClock installed, jumps time forward by `seconds`, firing every due timer
    // in time order and draining the main queue after each; with the real clock it waits.
    void runFor(double seconds, RunLoopMode mode = RunLoopMode::Default);
    // Serves the main queue and due timers (no virtual jump) until done() or the real timeout.
    // Returns done().
    [[nodiscard]] bool runUntil(const std::function<bool()>& done, double realTimeoutSeconds,
                                RunLoopMode mode = RunLoopMode::Default);

    // File-descriptor sources (X11 connection, sockets): the callback runs on the main thread
    // while the descriptor is readable, hung up or in error, in the given modes. A descriptor
    // closed without removeSource() is dropped. Returns an id for removeSource().
    int addSource(int fd, RunLoopModes modes, std::function<void()> onReadable);
    void removeSource(int id);

    // Called once per turn of a run in one of `modes`, after the main queue and the timers were
    // served and before the loop waits: the place to coalesce work such as painting what changed.
    // Anything it queues is served before the loop sleeps. Returns an id for removeObserver().
    int addBeforeWaitingObserver(RunLoopModes modes, std::function<void()> callback);
    void removeObserver(int id);

    // Schedules the timer in `modes` (added to those it has). Any thread.
    void addTimer(const std::shared_ptr<Timer>& timer, RunLoopModes modes);
    // Fire date of the earliest valid timer of `mode`, or a negative value when there is none.
    double nextFireDate(RunLoopMode mode) const;

    // Makes a waiting run look again (at the main queue, timers, sources, stop and the clock).
    void wakeUp();

    // Tests: invalidates every timer, drops every source and observer and drops the blocks still
    // waiting on the main queue. The clock is left as it is.
    void resetForTesting();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    struct Impl;

private:
    RunLoop();
    std::unique_ptr<Impl> impl_;
};

}  // namespace foundation
