#pragma once
// The threads of the pool that runs serial and concurrent queues (Dispatch/Queue.h). The pool has
// no fixed size: a block never waits for a free thread, so blocks that wait for each other cannot
// starve it, and a thread that has had nothing to run for 20 s ends. A queue with no block to run
// holds no thread: once every queue is drained, `busy` and `queued` are 0.

#include <cstddef>

namespace dispatch {

struct PoolUsage {
    std::size_t threads = 0;  // started and not ended
    std::size_t busy = 0;  // running a queue's blocks
    std::size_t queued = 0;  // queues waiting for a thread to take them
};

// At one moment; for tests and diagnostics.
PoolUsage poolUsage();

}  // namespace dispatch
