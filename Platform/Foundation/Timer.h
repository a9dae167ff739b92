#pragma once
// Timers of the main run loop. They fire on the main thread; scheduling, invalidate() and
// isValid() are safe from any thread (a connection's handler schedules its retry timer on the
// connection's queue). A timer never keeps its target alive: the
// target/action form holds the target weakly and the block form should capture weakly too.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "Foundation/RunLoopMode.h"

namespace foundation {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Action = std::function<void(Timer&)>;

    // A timer that is not yet scheduled; RunLoop::addTimer schedules it. An interval of 0 or less
    // (or NaN) makes a one-shot timer fire on the next turn of the run loop and a repeating one
    // every 0.1 ms; an infinite one never fires.
    static std::shared_ptr<Timer> make(double interval, bool repeats, Action action);

    // Scheduled on the main run loop in the given modes (default mode when omitted).
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Action action,
                                            RunLoopModes modes = modeBit(RunLoopMode::Default));

    // Target/action form: the timer holds the target weakly and ends itself once it is gone. The
    // action takes the firing timer or nothing.
    template <class T, class M>
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, std::weak_ptr<T> target, M action,
                                            RunLoopModes modes = modeBit(RunLoopMode::Default)) {
        return schedule(makeWithTarget(interval, repeats, std::move(target), action), modes);
    }
    template <class T, class M>
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, const std::shared_ptr<T>& target, M action,
                                            RunLoopModes modes = modeBit(RunLoopMode::Default)) {
        return scheduled(interval, repeats, std::weak_ptr<T>(target), action, modes);
    }
    template <class T, class M>
    static std::shared_ptr<Timer> makeWithTarget(double interval, bool repeats, std::weak_ptr<T> target, M action) {
        auto timer = make(interval, repeats, [target, action](Timer& t) {
            if (auto strong = target.lock()) {
                if constexpr (std::is_invocable_v<M, T&, Timer&>) {
                    std::invoke(action, *strong, t);
                } else {
                    std::invoke(action, *strong);
                }
            } else {
                t.invalidate();
            }
        });
        timer->targetAlive_ = [target] { return !target.expired(); };
        return timer;
    }

    // False once invalidated, once a one-shot timer has fired, or once the target is gone.
    bool isValid() const;
    // Stops the timer for good and drops its action (and what the action holds).
    void invalidate();
    // Clock time of the next firing.
    double fireDate() const { return fireDate_.load(); }
    // The repeat interval; 0 for a one-shot timer, as on the platform.
    double timeInterval() const { return repeats_ ? interval_ : 0; }
    bool repeats() const { return repeats_; }

    Timer(double interval, bool repeats, Action action);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    friend class RunLoop;
    static std::shared_ptr<Timer> schedule(std::shared_ptr<Timer> timer, RunLoopModes modes);
    // Runs the action once; then a one-shot timer ends and a repeating one moves to its next
    // tick after `now` on its original phase (missed ticks are not made up).
    void fire();
    void setFireDate(double date) { fireDate_.store(date); }

    double interval_;
    bool repeats_;
    std::atomic<bool> valid_{true};
    std::atomic<bool> firing_{false};  // its action runs: a nested run must not fire it again
    std::atomic<double> fireDate_{0};
    mutable std::mutex mutex_;
    std::shared_ptr<Action> action_;
    std::function<bool()> targetAlive_;
    RunLoopModes modes_ = 0;  // guarded by the run loop
    unsigned long long order_ = 0;  // scheduling order, breaks ties of equal fire dates
};

}  // namespace foundation
