/*
 * Keeps the process-wide current clock as an atomic raw pointer that falls back to a real clock
 * made on first use. setCurrent records each installed clock in a list that is never freed, so a
 * reference handed out by current() stays valid. Each change of clock or of virtual time wakes the
 * main run loop so that it reads the time again.
 */
#include "Foundation/Clock.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "Foundation/RunLoop.h"

namespace foundation {

namespace {

// Null means the real clock; current() reads it without taking gMutex.
std::atomic<Clock*> gCurrent{nullptr};
std::mutex gMutex;

// Every clock ever installed stays alive: current() hands out references.
std::vector<std::shared_ptr<Clock>>& installed() {
    // Allocated and never deleted, so the list and its clocks survive static destruction.
    static auto* clocks = new std::vector<std::shared_ptr<Clock>>;
    return *clocks;
}

RealClock& realClock() {
    static auto* clock = new RealClock;
    return *clock;
}

}  // namespace

Clock::~Clock() = default;

Clock& Clock::current() {
    Clock* clock = gCurrent.load();
    return clock ? *clock : realClock();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    {
        std::lock_guard lock(gMutex);
        Clock* raw = clock.get();
        // A null clock is not recorded; storing null makes current() fall back to the real clock.
        if (clock) installed().push_back(std::move(clock));
        gCurrent.store(raw);
    }
    RunLoop::main().wakeUp();
}

VirtualClock* Clock::currentVirtual() { return dynamic_cast<VirtualClock*>(&current()); }

double RealClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void VirtualClock::advance(double seconds) {
    // Zero or negative steps leave the time as it is.
    if (seconds <= 0) return;
    advanceTo(now() + seconds);
}

void VirtualClock::advanceTo(double time) {
    double current = now_.load();
    // A failed exchange reloads current; the loop also ends once another thread has moved past
    // time, so advanceTo(3) at time 5 changes nothing.
    while (time > current && !now_.compare_exchange_weak(current, time)) {
    }
    RunLoop::main().wakeUp();
}

std::shared_ptr<VirtualClock> VirtualClock::install(double start) {
    auto clock = std::make_shared<VirtualClock>(start);
    Clock::setCurrent(clock);
    return clock;
}

}  // namespace foundation
