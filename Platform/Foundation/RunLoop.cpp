#include "Foundation/RunLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

#include "Dispatch/Queue.h"

namespace foundation {

namespace {

std::atomic<int> gWakeFd{-1};

void wakeMainRunLoop() {
    int fd = gWakeFd.load();
    if (fd < 0) return;
    uint64_t one = 1;
    ssize_t written = ::write(fd, &one, sizeof one);
    (void)written;  // a full counter already means "wake up"
}

[[noreturn]] void die(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

// Longest single wait while a virtual clock is in use or a condition is polled, so that a change
// nobody announced with wakeUp() is still seen.
constexpr double kVirtualSlice = 0.05;
constexpr double kConditionSlice = 0.01;
// Rounds of ready work served at one virtual instant before time moves on regardless.
constexpr int kMaxReadyRounds = 10000;

int toPollTimeout(double seconds) {
    if (seconds < 0 || std::isinf(seconds)) return -1;
    double ms = std::ceil(seconds * 1000.0);
    return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

const char* modeName(RunLoopMode mode) {
    switch (mode) {
        case RunLoopMode::Default: return "default";
        case RunLoopMode::ModalPanel: return "modal panel";
        case RunLoopMode::EventTracking: return "event tracking";
    }
    return "?";
}

struct RunLoop::Impl {
    struct Source {
        int id;
        int fd;
        RunLoopModes modes;
        std::shared_ptr<std::function<void()>> callback;
    };

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Timer>> timers;
    std::vector<Source> sources;
    struct Observer {
        int id;
        RunLoopModes modes;
        std::shared_ptr<std::function<void()>> callback;
    };
    std::vector<Observer> observers;
    int nextObserverId = 1;
    struct RunFrame {
        RunLoopMode mode;
        bool stopped = false;
    };
    std::vector<RunFrame> frames;  // active runs, innermost last
    int nextSourceId = 1;
    unsigned long long nextOrder = 1;
    int wakeFd = -1;

    // A stop belongs to the run that was innermost when it was made, as on the platform: it is
    // gone with that run, and a stop made while nothing runs is ignored.
    bool stopped() {
        std::lock_guard lock(mutex);
        return !frames.empty() && frames.back().stopped;
    }

    // Drops ended timers; a timer whose target is gone is ended here.
    void pruneLocked() {
        std::vector<std::shared_ptr<Timer>> ended;
        auto it = std::remove_if(timers.begin(), timers.end(), [&](const std::shared_ptr<Timer>& t) {
            if (t->isValid()) return false;
            ended.push_back(t);
            return true;
        });
        timers.erase(it, timers.end());
        // Invalidating drops the actions; do it outside the lock, since they may own timers.
        mutex.unlock();
        for (auto& t : ended) t->invalidate();
        ended.clear();
        mutex.lock();
    }

    double nextFire(RunLoopMode mode) {
        std::lock_guard lock(mutex);
        pruneLocked();
        double best = -1;
        for (auto& t : timers) {
            if (!(t->modes_ & modeBit(mode)) || t->firing_.load()) continue;
            double date = t->fireDate();
            if (best < 0 || date < best) best = date;
        }
        return best;
    }

    // Fires, in fire-date order, the timers of `mode` that were due when the pass began. Timers
    // scheduled by the actions wait for the next pass, so a zero-interval timer that schedules
    // another cannot hold the loop.
    bool fireDue(RunLoopMode mode) {
        const double now = Clock::current().now();
        std::vector<std::shared_ptr<Timer>> due;
        {
            std::lock_guard lock(mutex);
            pruneLocked();
            for (auto& t : timers) {
                if ((t->modes_ & modeBit(mode)) && !t->firing_.load() && t->fireDate() <= now) due.push_back(t);
            }
        }
        std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
            return a->fireDate() != b->fireDate() ? a->fireDate() < b->fireDate() : a->order_ < b->order_;
        });
        bool fired = false;
        for (auto& t : due) {
            // An earlier action may have ended it or fired it through a nested run.
            if (!t->isValid() || t->firing_.load() || t->fireDate() > Clock::current().now()) continue;
            t->fire();
            fired = true;
        }
        return fired;
    }

    // Waits up to `timeoutMs` (-1: no limit) for the wake-up or a source of `mode`, then runs the
    // callbacks of the ready sources. True when a callback ran.
    bool pollSources(RunLoopMode mode, int timeoutMs) {
        std::vector<pollfd> fds;
        std::vector<Source> polled;
        fds.push_back({wakeFd, POLLIN, 0});
        {
            std::lock_guard lock(mutex);
            for (auto& s : sources) {
                if (!(s.modes & modeBit(mode))) continue;
                fds.push_back({s.fd, POLLIN, 0});
                polled.push_back(s);
            }
        }
        int n = ::poll(fds.data(), fds.size(), timeoutMs);
        if (n <= 0) return false;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t got = ::read(wakeFd, &count, sizeof count);
            (void)got;
        }
        bool ran = false;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            short ev = fds[i].revents;
            if (!ev) continue;
            const Source& s = polled[i - 1];
            if (ev & POLLNVAL) {
                std::fprintf(stderr, "RunLoop: source %d lost its descriptor %d; removed\n", s.id, s.fd);
                removeSource(s.id);
                continue;
            }
            if (!isRegistered(s.id)) continue;  // an earlier callback removed it
            (*s.callback)();
            ran = true;
        }
        return ran;
    }

    bool isRegistered(int id) {
        std::lock_guard lock(mutex);
        return std::any_of(sources.begin(), sources.end(), [id](const Source& s) { return s.id == id; });
    }

    void removeSource(int id) {
        std::shared_ptr<std::function<void()>> dropped;
        std::lock_guard lock(mutex);
        auto it = std::find_if(sources.begin(), sources.end(), [id](const Source& s) { return s.id == id; });
        if (it == sources.end()) return;
        dropped = std::move(it->callback);
        sources.erase(it);
    }

    // One turn: the main queue, the due timers, then the sources. When nothing was ready the
    // sources are waited for, up to `maxWait` seconds of real time (negative: no limit) and not
    // past the next timer of the mode on the real clock.
    // Runs the before-waiting observers of `mode` (what they registered meanwhile waits a turn).
    void notifyBeforeWaiting(RunLoopMode mode) {
        std::vector<Observer> due;
        {
            std::lock_guard lock(mutex);
            for (auto& o : observers) {
                if (o.modes & modeBit(mode)) due.push_back(o);
            }
        }
        for (auto& o : due) {
            bool registered;
            {
                std::lock_guard lock(mutex);
                registered =
                    std::any_of(observers.begin(), observers.end(), [&](const Observer& x) { return x.id == o.id; });
            }
            if (registered) (*o.callback)();
        }
    }

    bool turn(RunLoopMode mode, double maxWait) {
        bool ran = dispatch::Queue::main()->drainMainQueue() > 0;
        ran = fireDue(mode) || ran;
        notifyBeforeWaiting(mode);
        double wait = maxWait;
        if (ran || dispatch::Queue::main()->hasPendingBlocks() || stopped()) {
            wait = 0;
        } else if (wait != 0) {
            double next = nextFire(mode);
            Clock& clock = Clock::current();
            if (next >= 0) {
                double untilNext = std::max(0.0, next - clock.now());
                // Virtual time does not pass while we wait; advance() wakes us.
                if (!Clock::currentVirtual() && (wait < 0 || untilNext < wait)) wait = untilNext;
                if (Clock::currentVirtual() && untilNext == 0) wait = 0;
            }
            if (Clock::currentVirtual() && (wait < 0 || wait > kVirtualSlice)) wait = kVirtualSlice;
        }
        return pollSources(mode, toPollTimeout(wait)) || ran;
    }

    class Frame {
    public:
        Frame(Impl& impl, RunLoopMode mode) : impl_(impl) {
            if (!dispatch::isMainThread()) die("RunLoop: the main run loop runs on the main thread only");
            std::lock_guard lock(impl_.mutex);
            impl_.frames.push_back({mode});
        }
        ~Frame() {
            std::lock_guard lock(impl_.mutex);
            impl_.frames.pop_back();
        }
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;

    private:
        Impl& impl_;
    };
};

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {
    impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->wakeFd < 0) die("RunLoop: cannot create the wake-up descriptor");
    gWakeFd.store(impl_->wakeFd);
    // A forked child gets its own wake-up counter: one shared with the parent would let each
    // swallow the other's wake-ups.
    ::pthread_atfork(nullptr, nullptr, [] {
        int fd = gWakeFd.load();
        int fresh = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0 || fresh < 0) return;
        ::dup3(fresh, fd, O_CLOEXEC);
        ::close(fresh);
    });
    dispatch::Queue::setMainQueueWakeUp(&wakeMainRunLoop);
}

RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop;  // never destroyed: other threads may still wake it at exit
    return *loop;
}

void RunLoop::run() { runMode(RunLoopMode::Default, std::numeric_limits<double>::infinity()); }

bool RunLoop::runMode(RunLoopMode mode, double untilTime) {
    Impl::Frame frame(*impl_, mode);
    for (;;) {
        double left = untilTime - Clock::current().now();
        impl_->turn(mode, std::isinf(untilTime) ? -1.0 : std::max(0.0, left));
        if (impl_->stopped()) return false;
        if (Clock::current().now() >= untilTime) return true;
    }
}

bool RunLoop::runOnce(RunLoopMode mode, double untilTime) {
    Impl::Frame frame(*impl_, mode);
    for (;;) {
        double left = untilTime - Clock::current().now();
        if (impl_->turn(mode, std::isinf(untilTime) ? -1.0 : std::max(0.0, left))) return true;
        if (impl_->stopped()) return false;
        if (Clock::current().now() >= untilTime) return false;
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->frames.empty()) impl_->frames.back().stopped = true;
    }
    wakeUp();
}

RunLoopMode RunLoop::currentMode() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames.empty() ? RunLoopMode::Default : impl_->frames.back().mode;
}

bool RunLoop::isRunning() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->frames.empty();
}

void RunLoop::runFor(double seconds, RunLoopMode mode) {
    VirtualClock* clock = Clock::currentVirtual();
    if (!clock) {
        runMode(mode, Clock::current().now() + std::max(0.0, seconds));
        return;
    }
    Impl::Frame frame(*impl_, mode);
    const double target = clock->now() + std::max(0.0, seconds);
    auto serveReady = [&] {
        for (int round = 0; round < kMaxReadyRounds && impl_->turn(mode, 0); ++round) {
        }
    };
    for (;;) {
        serveReady();
        if (impl_->stopped()) return;
        double next = impl_->nextFire(mode);
        if (next >= 0 && next <= target) {
            clock->advanceTo(next);
            continue;
        }
        clock->advanceTo(target);
        serveReady();
        return;
    }
}

bool RunLoop::runUntil(const std::function<bool()>& done, double realTimeoutSeconds, RunLoopMode mode) {
    Impl::Frame frame(*impl_, mode);
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + dispatch::waitDuration(realTimeoutSeconds);
    for (;;) {
        if (done()) return true;
        double left = duration<double>(deadline - steady_clock::now()).count();
        if (left <= 0) return false;
        impl_->turn(mode, std::min(left, kConditionSlice));
        if (impl_->stopped()) return done();
    }
}

int RunLoop::addSource(int fd, RunLoopModes modes, std::function<void()> onReadable) {
    int id;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->nextSourceId++;
        impl_->sources.push_back({id, fd, modes, std::make_shared<std::function<void()>>(std::move(onReadable))});
    }
    wakeUp();
    return id;
}

void RunLoop::removeSource(int id) {
    impl_->removeSource(id);
    wakeUp();
}

int RunLoop::addBeforeWaitingObserver(RunLoopModes modes, std::function<void()> callback) {
    std::lock_guard lock(impl_->mutex);
    int id = impl_->nextObserverId++;
    impl_->observers.push_back({id, modes, std::make_shared<std::function<void()>>(std::move(callback))});
    return id;
}

void RunLoop::removeObserver(int id) {
    std::shared_ptr<std::function<void()>> dropped;
    std::lock_guard lock(impl_->mutex);
    auto& list = impl_->observers;
    auto it = std::find_if(list.begin(), list.end(), [id](const Impl::Observer& o) { return o.id == id; });
    if (it == list.end()) return;
    dropped = std::move(it->callback);
    list.erase(it);
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, RunLoopModes modes) {
    if (!timer || !timer->isValid() || modes == 0) return;
    {
        std::lock_guard lock(impl_->mutex);
        if (timer->modes_ == 0) {
            timer->order_ = impl_->nextOrder++;
            impl_->timers.push_back(timer);
        }
        timer->modes_ |= modes;
    }
    if (!dispatch::isMainThread()) wakeUp();
}

double RunLoop::nextFireDate(RunLoopMode mode) const { return impl_->nextFire(mode); }

void RunLoop::wakeUp() { wakeMainRunLoop(); }

void RunLoop::resetForTesting() {
    std::vector<std::shared_ptr<Timer>> timers;
    std::vector<Impl::Source> sources;
    std::vector<Impl::Observer> observers;
    {
        std::lock_guard lock(impl_->mutex);
        timers.swap(impl_->timers);
        sources.swap(impl_->sources);
        observers.swap(impl_->observers);
    }
    for (auto& t : timers) t->invalidate();
    dispatch::Queue::main()->discardPendingForTesting();
}

}  // namespace foundation
