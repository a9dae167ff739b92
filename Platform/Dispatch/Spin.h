#pragma once
// Waiting a little before sleeping. A thread that is about to park, and whose next piece of work
// usually comes within microseconds (the other half of a round trip), first watches for it: a
// futex sleep and wake-up costs far more than the wait itself, above all under virtualisation.
// The watch is short and bounded, and skipped on a single processor, where it could only delay
// the thread it waits for.

#include <chrono>
#include <thread>

namespace dispatch {

// How long a thread watches before it sleeps.
inline constexpr std::chrono::microseconds kSpinBeforeSleep{50};

inline bool spinningHelps() {
    static const bool helps = std::thread::hardware_concurrency() > 1;
    return helps;
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Calls `ready` until it is true or the watch is over; its last answer.
template <class Ready>
bool spinUntil(Ready&& ready, std::chrono::nanoseconds budget = kSpinBeforeSleep) {
    if (ready()) return true;
    if (!spinningHelps()) return false;
    const auto end = std::chrono::steady_clock::now() + budget;
    for (unsigned i = 1;; ++i) {
        cpuRelax();
        if (ready()) return true;
        if (i % 32 == 0 && std::chrono::steady_clock::now() >= end) return ready();
    }
}

}  // namespace dispatch
