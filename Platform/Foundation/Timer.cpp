#include "Foundation/Timer.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"

namespace foundation {

namespace {
// The platform's shortest repeat interval.
constexpr double kMinimumRepeatInterval = 0.0001;
}  // namespace

Timer::Timer(double interval, bool repeats, Action action)
    // NaN counts as "0 or less": a fire date that compares with nothing would never fire and
    // would keep a waiting loop spinning.
    : interval_(interval > 0 ? interval : (repeats ? kMinimumRepeatInterval : 0)),
      repeats_(repeats),
      action_(std::make_shared<Action>(std::move(action))) {
    fireDate_.store(Clock::current().now() + interval_);
}

std::shared_ptr<Timer> Timer::make(double interval, bool repeats, Action action) {
    return std::make_shared<Timer>(interval, repeats, std::move(action));
}

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Action action, RunLoopModes modes) {
    return schedule(make(interval, repeats, std::move(action)), modes);
}

std::shared_ptr<Timer> Timer::schedule(std::shared_ptr<Timer> timer, RunLoopModes modes) {
    RunLoop::main().addTimer(timer, modes);
    return timer;
}

bool Timer::isValid() const { return valid_.load() && (!targetAlive_ || targetAlive_()); }

void Timer::invalidate() {
    valid_.store(false);
    std::shared_ptr<Action> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = std::move(action_);
    }
    // `dropped` dies here, outside the lock: what it held may invalidate timers in its destructor.
}

void Timer::fire() {
    std::shared_ptr<Action> action;
    {
        std::lock_guard lock(mutex_);
        action = action_;
    }
    const double scheduledDate = fireDate();
    firing_.store(true);
    if (action && *action) (*action)(*this);
    firing_.store(false);
    if (!repeats_ || !isValid()) {
        invalidate();
        return;
    }
    const double now = Clock::current().now();
    double next = scheduledDate + interval_;
    if (next <= now) next = scheduledDate + interval_ * (std::floor((now - scheduledDate) / interval_) + 1);
    while (next <= now) next += interval_;
    setFireDate(next);
}

}  // namespace foundation
