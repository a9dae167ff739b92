#include "Dispatch/Queue.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <climits>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "Dispatch/Pool.h"
#include "Dispatch/Semaphore.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
#endif

namespace dispatch {

namespace {

// Queues the calling thread runs, outermost first. sync() hands the caller's list to the block
// so that isCurrent() holds for every queue up the chain.
thread_local std::vector<const Queue*> tQueues;

class ContextScope {
public:
    explicit ContextScope(std::vector<const Queue*> next) : saved_(std::move(tQueues)) { tQueues = std::move(next); }
    ~ContextScope() { tQueues = std::move(saved_); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    std::vector<const Queue*> saved_;
};

std::string describeCurrent() {
    std::string current = Queue::currentLabel();
    return current.empty() ? "a thread outside any queue" : "queue \"" + current + "\"";
}

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Lets a crash handler run on a pool thread whose stack overflowed. A stack that is already set
// up (a sanitizer's) is kept.
class AlternateSignalStack {
public:
    AlternateSignalStack() {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
        memory_.reset(new char[kSize]);
        stack_t ours{};
        ours.ss_sp = memory_.get();
        ours.ss_size = kSize;
        if (::sigaltstack(&ours, nullptr) != 0) memory_.reset();
    }
    ~AlternateSignalStack() {
        if (!memory_) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

private:
    static constexpr std::size_t kSize = 64 * 1024;
    std::unique_ptr<char[]> memory_;
};

// Threads for serial and concurrent queues. A job never waits for a free thread: when every
// thread is busy (possibly blocked in a semaphore or a sync), another one starts, so blocks that
// wait for each other cannot starve the pool. Idle threads end after a while.
class Pool {
public:
    static Pool& shared() {
        static Pool* pool = new Pool;  // never destroyed: detached threads may outlive exit()
        return *pool;
    }

    Pool() {
        // A forked child (a death test, say) has none of the threads: start afresh there.
        ::pthread_atfork([] { shared().mutex_.lock(); }, [] { shared().mutex_.unlock(); },
                         [] {
                             Pool& pool = shared();
                             pool.idle_ = 0;
                             pool.threads_ = 0;
                             pool.busy_ = 0;
                             new (&pool.cv_) std::condition_variable;  // its waiters are gone
                             pool.mutex_.unlock();
                         });
    }

    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() <= idle_) {
            // After the unlock, so that the woken thread does not wait for the lock at once (the
            // pool is never destroyed, so the condition outlives the call).
            lock.unlock();
            cv_.notify_one();
            return;
        }
        try {
            std::thread([this] { work(); }).detach();
            ++threads_;
        } catch (const std::system_error&) {
            // Out of threads: the job waits for a busy thread to come free.
            if (threads_ == 0) {
                std::fprintf(stderr, "dispatch: cannot start a thread for queued blocks\n");
                std::abort();
            }
        }
    }

    PoolUsage usage() {
        std::lock_guard lock(mutex_);
        return {threads_, busy_, jobs_.size()};
    }

private:
    void work() {
        AlternateSignalStack altStack;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                ++idle_;
                bool got = cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !jobs_.empty(); });
                --idle_;
                if (!got) {
                    --threads_;
                    return;
                }
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            --busy_;
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
    std::size_t busy_ = 0;
};

// One thread that hands delayed blocks to their queues when they are due.
class AfterThread {
public:
    static AfterThread& shared() {
        static AfterThread* after = new AfterThread;
        return *after;
    }

    AfterThread() {
        ::pthread_atfork([] { shared().mutex_.lock(); }, [] { shared().mutex_.unlock(); },
                         [] {
                             AfterThread& after = shared();
                             after.started_ = false;
                             new (&after.cv_) std::condition_variable;
                             after.mutex_.unlock();
                         });
    }

    void add(double seconds, std::shared_ptr<Queue> queue, std::function<void()> block) {
        auto due = std::chrono::steady_clock::now() + waitDuration(seconds);
        std::unique_lock lock(mutex_);
        items_.emplace(due, Item{std::move(queue), std::move(block)});
        if (!started_) {  // also after a fork
            started_ = true;
            std::thread([this] { work(); }).detach();
        }
        cv_.notify_one();
    }

private:
    struct Item {
        std::shared_ptr<Queue> queue;
        std::function<void()> block;
    };

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (items_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto due = items_.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                cv_.wait_until(lock, due);
                continue;
            }
            Item item = std::move(items_.begin()->second);
            items_.erase(items_.begin());
            lock.unlock();
            item.queue->async(std::move(item.block));
            item = {};
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::multimap<std::chrono::steady_clock::time_point, Item> items_;
    bool started_ = false;
};

std::atomic<void (*)()> gMainWakeUp{nullptr};

std::size_t globalWidth() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }

}  // namespace

struct Queue::State {
    mutable std::mutex mutex;
    std::deque<std::function<void()>> blocks;
    std::size_t running = 0;  // pool jobs working for the queue
};

Queue::Queue(Kind kind, std::string label) : kind_(kind), label_(std::move(label)), state_(std::make_unique<State>()) {}

Queue::~Queue() = default;

std::shared_ptr<Queue> Queue::main() {
    static auto* queue = new std::shared_ptr<Queue>(std::make_shared<Queue>(Kind::Main, "main-thread"));
    return *queue;
}

std::shared_ptr<Queue> Queue::global() {
    static auto* queue = new std::shared_ptr<Queue>(std::make_shared<Queue>(Kind::Concurrent, "global-default"));
    return *queue;
}

std::shared_ptr<Queue> Queue::makeSerial(std::string label) {
    return std::make_shared<Queue>(Kind::Serial, std::move(label));
}

void Queue::runBlock(const std::function<void()>& block) const {
    ContextScope scope({this});
    block();
}

void Queue::async(std::function<void()> block) {
    if (!block) return;
    State& s = *state_;
    switch (kind_) {
        case Kind::Main: {
            {
                std::lock_guard lock(s.mutex);
                s.blocks.push_back(std::move(block));
            }
            if (auto wake = gMainWakeUp.load()) wake();
            return;
        }
        case Kind::Serial:
        case Kind::Concurrent: {
            std::lock_guard lock(s.mutex);
            s.blocks.push_back(std::move(block));
            if (kind_ == Kind::Serial ? s.running > 0 : s.running >= globalWidth()) return;
            ++s.running;
            Pool::shared().submit([self = shared_from_this()] { self->drainOnPool(); });
            return;
        }
    }
}

void Queue::runHereOrAsync(std::function<void()> block) {
    if (!block) return;
    State& s = *state_;
    if (kind_ != Kind::Serial || !tQueues.empty()) {
        async(std::move(block));
        return;
    }
    {
        std::lock_guard lock(s.mutex);
        if (s.running > 0) {
            s.blocks.push_back(std::move(block));
            return;
        }
        // Counted as the queue's one job: what is queued meanwhile waits for it.
        ++s.running;
    }
    runBlock(block);
    block = nullptr;
    std::lock_guard lock(s.mutex);
    if (s.blocks.empty()) {
        --s.running;
        return;
    }
    // The job goes on, on the pool.
    Pool::shared().submit([self = shared_from_this()] { self->drainOnPool(); });
}

// A pool job working for this queue: runs blocks until none is left. A serial queue has at most
// one such job, which keeps its blocks in order and one at a time.
void Queue::drainOnPool() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    while (!s.blocks.empty()) {
        auto next = std::move(s.blocks.front());
        s.blocks.pop_front();
        lock.unlock();
        runBlock(next);
        next = nullptr;
        lock.lock();
    }
    --s.running;
}

void Queue::sync(std::function<void()> block) {
    if (!block) return;
    std::vector<const Queue*> context = tQueues;
    // The main thread always runs the main queue, inside a block of it or not.
    const Queue* mainQueue = main().get();
    if (isMainThread() && std::find(context.begin(), context.end(), mainQueue) == context.end()) {
        context.insert(context.begin(), mainQueue);
    }
    context.push_back(this);
    if (kind_ == Kind::Concurrent) {
        ContextScope scope(std::move(context));
        block();
        return;
    }
    if (isCurrent()) {
        die("sync() on queue \"" + label_ + "\" from " + describeCurrent() + " would deadlock");
    }
    Semaphore done(0);
    async([&] {
        ContextScope scope(context);
        block();
        done.signal();
    });
    done.wait();
}

void Queue::asyncAfter(double seconds, std::function<void()> block) {
    if (!block) return;
    AfterThread::shared().add(seconds, shared_from_this(), std::move(block));
}

bool Queue::isCurrent() const {
    if (kind_ == Kind::Main && isMainThread()) return true;
    return std::find(tQueues.begin(), tQueues.end(), this) != tQueues.end();
}

std::string Queue::currentLabel() {
    if (!tQueues.empty()) return tQueues.back()->label();
    if (isMainThread()) return main()->label();
    return "";
}

std::size_t Queue::drainMainQueue() {
    if (kind_ != Kind::Main || !isMainThread()) die("drainMainQueue() is for the main queue, on the main thread");
    State& s = *state_;
    std::size_t todo;
    {
        std::lock_guard lock(s.mutex);
        todo = s.blocks.size();
    }
    std::size_t ran = 0;
    while (ran < todo) {
        std::function<void()> next;
        {
            std::lock_guard lock(s.mutex);
            if (s.blocks.empty()) break;  // a nested drain took them
            next = std::move(s.blocks.front());
            s.blocks.pop_front();
        }
        runBlock(next);
        ++ran;
    }
    return ran;
}

bool Queue::hasPendingBlocks() const {
    std::lock_guard lock(state_->mutex);
    return !state_->blocks.empty();
}

void Queue::setMainQueueWakeUp(void (*wakeUp)()) { gMainWakeUp.store(wakeUp); }

void Queue::discardPendingForTesting() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        dropped.swap(state_->blocks);
    }
}

void dispatchPrecondition(const Queue& queue, const char* where) {
    if (queue.isCurrent()) return;
    die(std::string("dispatchPrecondition failed in ") + (where ? where : "?") + ": expected to run on queue \"" +
        queue.label() + "\", but running on " + describeCurrent());
}

PoolUsage poolUsage() { return Pool::shared().usage(); }

bool isMainThread() { return gettid() == getpid(); }

std::chrono::nanoseconds waitDuration(double seconds) {
    constexpr double kCentury = 100.0 * 365 * 24 * 3600;
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(seconds, kCentury)));
}

Semaphore::Semaphore(long value) {
    if (value < 0 || value > SEM_VALUE_MAX || ::sem_init(&sem_, 0, static_cast<unsigned>(value)) != 0)
        die("dispatch: a semaphore cannot start at " + std::to_string(value));
}

Semaphore::~Semaphore() { ::sem_destroy(&sem_); }

void Semaphore::signal() {
    if (::sem_post(&sem_) != 0) die(std::string("dispatch: semaphore signal failed: ") + std::strerror(errno));
}

void Semaphore::wait() {
    while (::sem_wait(&sem_) != 0) {
        if (errno != EINTR) die(std::string("dispatch: semaphore wait failed: ") + std::strerror(errno));
    }
}

bool Semaphore::waitFor(double seconds) {
    const auto wait = waitDuration(seconds);
    if (wait.count() == 0) {
        while (::sem_trywait(&sem_) != 0) {
            if (errno == EAGAIN) return false;
            if (errno != EINTR) die(std::string("dispatch: semaphore wait failed: ") + std::strerror(errno));
        }
        return true;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto due = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + wait;
    const auto dueSeconds = std::chrono::duration_cast<std::chrono::seconds>(due);
    const timespec until{
        static_cast<time_t>(dueSeconds.count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(due - dueSeconds).count())};
    while (::sem_clockwait(&sem_, CLOCK_MONOTONIC, &until) != 0) {
        if (errno == ETIMEDOUT) return false;
        if (errno != EINTR) die(std::string("dispatch: semaphore wait failed: ") + std::strerror(errno));
    }
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer knows sem_post but not sem_clockwait: the signal taken here is what orders
    // the signaller's work before ours.
    __tsan_acquire(&sem_);
#endif
    return true;
}

}  // namespace dispatch
