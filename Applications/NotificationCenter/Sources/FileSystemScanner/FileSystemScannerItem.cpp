#include "FileSystemScannerItem.h"

#include <sys/mman.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "FileSystemScannerSequence.h"
#include "Foundation/StringUtilities.h"

namespace {

std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The platform's path extension of a last component.
std::string_view extensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size() || name == "/") return {};
    return name.substr(dot + 1);
}

// "/" first for an absolute path, then every non-empty component.
std::vector<std::string_view> pathComponents(std::string_view path) {
    std::vector<std::string_view> components;
    if (!path.empty() && path.front() == '/') components.emplace_back("/");
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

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
// Bigger blocks (the kind lists of a huge folder, a very long root path) come from the heap.
constexpr std::size_t kLargestSlabBlock = 16 * 1024;
constexpr std::size_t kGrain = 8;
constexpr std::size_t kSlotSize = (sizeof(FileSystemScannerItem) + kGrain - 1) & ~(kGrain - 1);
static_assert(alignof(FileSystemScannerItem) <= kGrain);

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
    if (auto tail = start + 2 * kSlabSize - (aligned + kSlabSize)) ::munmap(reinterpret_cast<void*>(aligned + kSlabSize), tail);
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
    std::size_t handed = 0;           // blocks carved
    std::size_t populated = 0;        // bytes of the slab faulted in
    bool filledOne = false;           // the thread has left its first slab behind
    void leave() {
        if (slab) releaseSlab(slab, kOpen - handed);
        slab = nullptr;
    }
    void* take(std::size_t bytes) {
        bytes = (bytes + kGrain - 1) & ~(kGrain - 1);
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

inline void* slabAllocate(std::size_t bytes) {
    if (bytes > kLargestSlabBlock) return ::operator new(bytes);
    if (ThreadSlab* slab = tCurrentSlab) [[likely]] return slab->take(bytes);
    return takeSlowly(bytes);
}

// `bytes` as allocated.
inline void slabFree(void* block, std::size_t bytes) {
    if (!block) return;
    if (bytes > kLargestSlabBlock) {
        ::operator delete(block);
        return;
    }
    releaseSlab(reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(kSlabSize - 1)), 1);
}

std::size_t listBytes(std::size_t count) { return sizeof(std::size_t) + count * sizeof(FileSystemScannerItemPtr); }

}  // namespace

void* FileSystemScannerItem::operator new(std::size_t size) {
    if (size > kSlotSize) throw std::bad_alloc();
    return slabAllocate(kSlotSize);
}

void FileSystemScannerItem::operator delete(void* item) { slabFree(item, kSlotSize); }

std::size_t FileSystemScannerItem::mappedSlabs() { return gMappedSlabs.load(std::memory_order_relaxed); }

FileSystemScannerItemList::FileSystemScannerItemList(std::size_t count) {
    if (count == 0) return;
    static_assert(sizeof(Block) % alignof(FileSystemScannerItemPtr) == 0 && sizeof(Block) == sizeof(std::size_t));
    void* memory = slabAllocate(listBytes(count));
    block_ = new (memory) Block{count};
    std::uninitialized_value_construct_n(items(), count);
}

FileSystemScannerItemList::FileSystemScannerItemList(std::initializer_list<FileSystemScannerItemPtr> items)
    : FileSystemScannerItemList(items.size()) {
    std::size_t i = 0;
    for (const auto& item : items) (*this)[i++] = item;
}

FileSystemScannerItemList::FileSystemScannerItemList(const FileSystemScannerItemList& other)
    : FileSystemScannerItemList(other.size()) {
    for (std::size_t i = 0; i < size(); ++i) (*this)[i] = other[i];
}

FileSystemScannerItemList& FileSystemScannerItemList::operator=(const FileSystemScannerItemList& other) {
    if (this != &other) *this = FileSystemScannerItemList(other);
    return *this;
}

FileSystemScannerItemList& FileSystemScannerItemList::operator=(FileSystemScannerItemList&& other) noexcept {
    if (this != &other) {
        release();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

void FileSystemScannerItemList::release() {
    if (!block_) return;
    Block* block = block_;
    block_ = nullptr;
    std::size_t count = block->size;
    std::destroy_n(reinterpret_cast<FileSystemScannerItemPtr*>(block + 1), count);
    block->~Block();
    slabFree(block, listBytes(count));
}

// References.

FileSystemScannerItemPtr::FileSystemScannerItemPtr(FileSystemScannerItem* item) : item_(item) {
    if (item_) item_->retain();
}

FileSystemScannerItemPtr::FileSystemScannerItemPtr(const FileSystemScannerItemPtr& other) : item_(other.item_) {
    if (item_) item_->retain();
}

FileSystemScannerItemPtr& FileSystemScannerItemPtr::operator=(const FileSystemScannerItemPtr& other) {
    if (other.item_) other.item_->retain();
    FileSystemScannerItem* old = std::exchange(item_, other.item_);
    if (old) old->release();
    return *this;
}

FileSystemScannerItemPtr& FileSystemScannerItemPtr::operator=(FileSystemScannerItemPtr&& other) noexcept {
    if (this != &other) {
        FileSystemScannerItem* old = std::exchange(item_, std::exchange(other.item_, nullptr));
        if (old) old->release();
    }
    return *this;
}

void FileSystemScannerItemPtr::reset() {
    if (FileSystemScannerItem* old = std::exchange(item_, nullptr)) old->release();
}

FileSystemScannerItemParent& FileSystemScannerItemParent::operator=(const FileSystemScannerItemParent& other) {
    if (this != &other) {
        FileSystemScannerItem* item = other.item_;
        reset();
        assign(item);
    }
    return *this;
}

FileSystemScannerItemParent& FileSystemScannerItemParent::operator=(const FileSystemScannerItemPtr& parent) {
    FileSystemScannerItem* item = parent.get();
    if (item != item_) {
        reset();
        assign(item);
    }
    return *this;
}

void FileSystemScannerItemParent::assign(FileSystemScannerItem* item) {
    item_ = item;
    if (item_) item_->retainWeak();
}

void FileSystemScannerItemParent::reset() {
    if (FileSystemScannerItem* old = std::exchange(item_, nullptr)) old->releaseWeak();
}

FileSystemScannerItemPtr FileSystemScannerItemParent::lock() const {
    if (!item_) return nullptr;
    std::uint32_t count = item_->strong_.load(std::memory_order_relaxed);
    while (count != 0) {
        if (item_->strong_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return FileSystemScannerItemPtr(item_, FileSystemScannerItemPtr::Adopt{});
    }
    return nullptr;
}

bool FileSystemScannerItemParent::expired() const {
    return !item_ || item_->strong_.load(std::memory_order_acquire) == 0;
}

void FileSystemScannerItem::release() {
    if (strong_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Releasing a tree lets go of its nodes from a list rather than by recursion, so that no
    // depth of tree can exhaust the stack.
    thread_local std::vector<FileSystemScannerItem*>* pending = nullptr;
    if (pending) {
        pending->push_back(this);
        return;
    }
    std::vector<FileSystemScannerItem*> work{this};
    pending = &work;
    while (!work.empty()) {
        FileSystemScannerItem* item = work.back();
        work.pop_back();
        item->dispose();
        item->releaseWeak();
    }
    pending = nullptr;
}

void FileSystemScannerItem::releaseWeak() {
    if (weak_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void FileSystemScannerItem::dispose() {
    links = {};
    files = {};
    folders = {};
    unknowns = {};
    shortcut = std::string_view();
    pathExtension = std::string_view();
    parent.reset();
}

// Texts.

FileSystemScannerText& FileSystemScannerText::operator=(const FileSystemScannerText& other) {
    if (this != &other) *this = other.view();
    return *this;
}

FileSystemScannerText& FileSystemScannerText::operator=(std::string_view text) {
    // `text` may lie inside this text: take it over before letting go.
    FileSystemScannerText copy(text);
    release();
    std::memcpy(bytes_, copy.bytes_, sizeof bytes_);
    copy.bytes_[kTag] = 0;
    return *this;
}

void FileSystemScannerText::set(std::string_view text) {
    if (text.size() <= kTag) {
        if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
        bytes_[kTag] = static_cast<char>(text.size());
        return;
    }
    char* data = static_cast<char*>(slabAllocate(text.size()));
    std::memcpy(data, text.data(), text.size());
    auto length = static_cast<std::uint32_t>(text.size());
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + 8, &length, sizeof length);
    bytes_[kTag] = static_cast<char>(kHeap);
}

void FileSystemScannerText::release() {
    if (!onHeap()) return;
    char* data = nullptr;
    std::uint32_t length = 0;
    std::memcpy(&data, bytes_, sizeof data);
    std::memcpy(&length, bytes_ + 8, sizeof length);
    slabFree(data, length);
    bytes_[kTag] = 0;
}

std::string_view FileSystemScannerText::view() const {
    if (!onHeap()) return std::string_view(bytes_, static_cast<unsigned char>(bytes_[kTag]));
    const char* data = nullptr;
    std::uint32_t length = 0;
    std::memcpy(&data, bytes_, sizeof data);
    std::memcpy(&length, bytes_ + 8, sizeof length);
    return std::string_view(data, length);
}

// Nodes.

FileSystemScannerItem::FileSystemScannerItem(const FileSystemScannerItemPtr& parent, std::string_view name)
    : parent(parent), shortcut(name), pathExtension(extensionOf(name)) {}

FileSystemScannerItemPtr FileSystemScannerItem::make(const FileSystemScannerItemPtr& parent, const std::string& path) {
    FileSystemScannerItemPtr item(new FileSystemScannerItem(parent, std::string_view()));
    item->readEntry(path, path);
    return item;
}

FileSystemScannerItemPtr FileSystemScannerItem::make(const FileSystemScannerItemPtr& parent, const foundation::URLPtr& url) {
    FileSystemScannerItemPtr item(new FileSystemScannerItem(parent, std::string_view()));
    if (url) item->readEntry(url->path(), url->fileSystemPath());
    else item->assignValues(nullptr);
    return item;
}

FileSystemScannerItemPtr FileSystemScannerItem::make(const FileSystemScannerItemPtr& parent, std::string_view name,
                                                     const foundation::URLResourceValues* values) {
    FileSystemScannerItemPtr item(new FileSystemScannerItem(parent, name));
    item->assignValues(values);
    return item;
}

void FileSystemScannerItem::readEntry(const std::string& path, const std::string& fileSystemPath) {
    std::string_view last = lastComponent(path);
    shortcut = parent.expired() ? std::string_view(path) : last;
    pathExtension = extensionOf(last);
    auto values = foundation::DirectoryListing::resourceValues(fileSystemPath, resourceKeysSet);
    assignValues(values ? &*values : nullptr);
}

void FileSystemScannerItem::assignValues(const foundation::URLResourceValues* values) {
    if (!values) {
        size = 0;
        isUnknown = true;
        isFolder = false;
        isSymbolicLink = false;
        return;
    }
    size = values->fileSize.value_or(0);
    isUnknown = !values->isDirectory.has_value() || !values->isSymbolicLink.has_value();
    isFolder = values->isDirectory.value_or(false);
    isSymbolicLink = values->isSymbolicLink.value_or(false);
}

std::string FileSystemScannerItem::path() const {
    // Held while walking up, so that no parent goes away half-way.
    std::vector<FileSystemScannerItemPtr> chain;
    const FileSystemScannerItem* node = this;
    std::size_t length = shortcut.size();
    while (auto up = node->parent.lock()) {
        length += up->shortcut.size() + 1;
        node = up.get();
        chain.push_back(std::move(up));
    }
    std::string result;
    result.reserve(length);
    result = node->shortcut.view();
    auto append = [&](std::string_view name) {
        if (result != "/") result += '/';
        result += name;
    };
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it->get() != node) append((*it)->shortcut.view());
    }
    if (node != this) append(shortcut.view());
    return result;
}

foundation::URLPtr FileSystemScannerItem::url() const {
    return foundation::URL::fileURLWithPath(path(), isFolder);
}

bool FileSystemScannerItem::containsPathComponent(const std::string& component) const {
    FileSystemScannerItemPtr hold;
    const FileSystemScannerItem* node = this;
    while (auto up = node->parent.lock()) {
        if (foundation::lowercased(node->shortcut.view()) == component) return true;
        hold = std::move(up);
        node = hold.get();
    }
    return !component.empty() && node->shortcut.view().find(component) != std::string_view::npos;
}

FileSystemScannerItemPtr FileSystemScannerItem::locate(const std::string& path) {
    std::string own = this->path();
    auto mine = pathComponents(own);
    auto wanted = pathComponents(path);
    // The path must name this node or lie below it.
    if (wanted.size() < mine.size() || !std::equal(mine.begin(), mine.end(), wanted.begin())) return nullptr;
    FileSystemScannerItemPtr current(this);
    for (std::size_t i = mine.size(); i < wanted.size(); ++i) {
        FileSystemScannerItemPtr next;
        for (const auto& folder : current->folders) {
            if (folder->shortcut == wanted[i]) {
                next = folder;
                break;
            }
        }
        if (!next) {
            for (const auto& file : current->files) {
                if (file->shortcut == wanted[i]) {
                    next = file;
                    break;
                }
            }
        }
        if (!next) return nullptr;
        current = std::move(next);
    }
    return current;
}

FileSystemScannerItemPtr FileSystemScannerItem::locate(const foundation::URLPtr& val) {
    return val ? locate(val->path()) : nullptr;
}

FileSystemScannerSequence FileSystemScannerItem::iterate(const std::set<FileSystemScannerIterationKind>& kinds) {
    return FileSystemScannerSequence(FileSystemScannerItemPtr(this), iterationMask(kinds));
}
