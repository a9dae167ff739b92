#include "FileSystemScannerSlab.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

namespace {

// What a scan makes per entry (nodes, kind lists, long names) comes from slabs of its own: a
// scan makes a million nodes at a time, and taking each from the general heap costs a header
// per block, a lock-free list walk and, for a fresh heap, a page fault every few dozen. A slab
// is aligned to its size, so a block finds its slab from its own address; each thread carves
// blocks from its current slab, and a slab goes back to the system when its last block is gone.
// The size of a huge page, so that a thread that makes many blocks (one in a large scan) can have
// each of its later slabs as one page: one fault and one TLB entry for 2 MiB of tree, and one page
// to give back. A thread's first slab keeps small pages, faulted in as it is carved, and is left
// after its first stretch, so a small scan stays small and a large one soon has huge pages.
constexpr std::size_t kSlabSize = std::size_t(2) << 20;
constexpr std::size_t kFirstSlabUse = 512 * 1024;

struct alignas(64) Slab {
    // Blocks not yet freed, counted from kOpen down while a thread still carves from the slab:
    // the thread settles the count of blocks it did not hand out when it leaves the slab.
    std::atomic<std::size_t> live;
};
constexpr std::size_t kOpen = std::size_t(1) << 40;

std::atomic<std::size_t> gMappedSlabs{0};

void releaseSlab(Slab* slab, std::size_t count) {
    if (slab->live.fetch_sub(count, std::memory_order_acq_rel) != count) return;
    ::munmap(slab, kSlabSize);
    gMappedSlabs.fetch_sub(1, std::memory_order_relaxed);
}

Slab* newSlab(bool huge) {
    void* raw = ::mmap(nullptr, 2 * kSlabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    auto aligned = (start + kSlabSize - 1) & ~(kSlabSize - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    if (auto tail = start + 2 * kSlabSize - (aligned + kSlabSize))
        ::munmap(reinterpret_cast<void*>(aligned + kSlabSize), tail);
    // A hint: where huge pages are off, the slab is faulted in small pages.
    if (huge) ::madvise(reinterpret_cast<void*>(aligned), kSlabSize, MADV_HUGEPAGE);
    gMappedSlabs.fetch_add(1, std::memory_order_relaxed);
    return new (reinterpret_cast<void*>(aligned)) Slab{kOpen};
}

// Pages are faulted in a stretch at a time just ahead of use, with one call rather than one
// fault per page, and while the zeroed lines are still in the cache (a hint: older kernels
// refuse it and fault page by page).
constexpr std::size_t kPopulateStep = 64 * 1024;

struct ThreadSlab {
    Slab* slab = nullptr;
    std::size_t used = sizeof(Slab);  // bytes carved, the header included
    std::size_t handed = 0;  // blocks carved
    std::size_t populated = 0;  // bytes of the slab faulted in
    bool filledOne = false;  // the thread has left its first slab behind
    void leave() {
        if (slab) releaseSlab(slab, kOpen - handed);
        slab = nullptr;
    }
    void* take(std::size_t bytes) {
        bytes = (bytes + FileSystemScannerSlab::kGrain - 1) & ~(FileSystemScannerSlab::kGrain - 1);
        if (!slab || used + bytes > (filledOne ? kSlabSize : kFirstSlabUse)) [[unlikely]] {
            filledOne = filledOne || slab != nullptr;
            leave();
            slab = newSlab(filledOne);
            used = sizeof(Slab);
            handed = 0;
            populated = 0;
        }
        char* base = reinterpret_cast<char*>(slab);
        if (used + bytes > populated) [[unlikely]] {
            std::size_t step = std::min(std::max(kPopulateStep, used + bytes - populated), kSlabSize - populated);
            ::madvise(base + populated, step, MADV_POPULATE_WRITE);
            populated += step;
        }
        void* block = base + used;
        used += bytes;
        ++handed;
        return block;
    }
};

struct ThreadSlabHolder {
    ThreadSlab slab;
    ~ThreadSlabHolder();
};

// Reached on every block, so it is a plain pointer in the thread's static block rather than an
// object whose every use asks the dynamic loader; the holder behind it gives the slab back when
// the thread ends.
__attribute__((tls_model("initial-exec"))) thread_local ThreadSlab* tCurrentSlab = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool tSlabGone = false;

ThreadSlabHolder::~ThreadSlabHolder() {
    slab.leave();
    tCurrentSlab = nullptr;
    tSlabGone = true;
}

[[gnu::noinline]] void* takeSlowly(std::size_t bytes) {
    if (tSlabGone) {
        // A block made while the thread is ending: a slab of its own, left at once.
        ThreadSlab once;
        void* block = once.take(bytes);
        once.leave();
        return block;
    }
    thread_local ThreadSlabHolder holder;
    tCurrentSlab = &holder.slab;
    return holder.slab.take(bytes);
}

}  // namespace

void* FileSystemScannerSlab::allocate(std::size_t bytes) {
    if (bytes > kLargestBlock) return ::operator new(bytes);
    if (ThreadSlab* slab = tCurrentSlab) [[likely]]
        return slab->take(bytes);
    return takeSlowly(bytes);
}

void FileSystemScannerSlab::free(void* block, std::size_t bytes) {
    if (!block) return;
    if (bytes > kLargestBlock) {
        ::operator delete(block);
        return;
    }
    releaseSlab(reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(kSlabSize - 1)), 1);
}

std::size_t FileSystemScannerSlab::mapped() { return gMappedSlabs.load(std::memory_order_relaxed); }
