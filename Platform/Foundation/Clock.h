#pragma once
// The monotonic time that the run loop and its timers read. Tests install a VirtualClock so that
// timers of seconds or hours fire without waiting.

#include <atomic>
#include <memory>

namespace foundation {

class Clock {
public:
    virtual ~Clock();
    // Seconds, monotonic; only differences mean anything.
    virtual double now() const = 0;

    // The clock in use (the real one unless a test installed another).
    static Clock& current();
    // nullptr restores the real clock. A replaced clock stays alive, so a reference that
    // current() returned earlier never dangles.
    static void setCurrent(std::shared_ptr<Clock> clock);
    // The installed virtual clock, or nullptr while another clock is in use.
    static class VirtualClock* currentVirtual();
};

class RealClock : public Clock {
public:
    double now() const override;
};

// Time that moves only when told to.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(double start = 0) : now_(start) {}
    double now() const override { return now_.load(); }
    void advance(double seconds);
    // Sets the time to `time` exactly, when that is later than now.
    void advanceTo(double time);

    // Makes a virtual clock, installs it as the current clock and returns it.
    static std::shared_ptr<VirtualClock> install(double start = 0);

private:
    std::atomic<double> now_;
};

}  // namespace foundation
