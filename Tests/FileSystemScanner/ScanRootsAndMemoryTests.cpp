// A scan of several roots rolls sizes up below each of them; a scanner that scans again is not
// completed while it does, whichever form of roots it is given; and the memory of a released tree
// goes back to the system, not only to a free list.

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "FileSystemScanner.h"
#include "TestTree.h"

namespace {

struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool called = false;
    bool completedWhenCalled = false;

    FileSystemScanner::CompletionCallback callback(std::shared_ptr<FileSystemScanner> scanner) {
        return [this, scanner](std::vector<FileSystemScannerItemPtr>) {
            std::lock_guard lock(mutex);
            completedWhenCalled = scanner->completed;
            called = true;
            done.notify_all();
        };
    }
    void wait() {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return called; });
    }
};

FileSystemScannerItemPtr child(const FileSystemScannerItemPtr& folder, const std::string& name) {
    for (const auto& item : folder->folders)
        if (std::string(item->shortcut) == name) return item;
    return nullptr;
}

TEST(FileSystemScannerRoots, EveryRootOfAScanHasItsFoldersRolledUp) {
    TestTree tree;
    // Each root holds files only below a sub-folder, so its size is nothing but the roll-up.
    tree.file("a/deep/er/f", 3);
    tree.file("a/g", 1);
    tree.file("b/deep/er/f", 5);
    tree.file("b/h", 2);
    tree.file("c/deep/er/f", 7);
    tree.file("c/deep/i", 4);
    struct Expected {
        std::int64_t root, deep, deeper;
    } expected[] = {{4, 3, 3}, {7, 5, 5}, {11, 11, 7}};
    for (auto [threads, amount] : {std::pair{1, 1}, std::pair{4, 2}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, batches of " + std::to_string(amount));
        auto scanner = FileSystemScanner::make(threads, amount);
        auto byPath = scanner->scan(std::vector<std::string>{tree.path("a"), tree.path("b"), tree.path("c")});
        auto byURL =
            scanner->scan(std::vector<foundation::URLPtr>{foundation::URL::fileURLWithPath(tree.path("a"), true),
                                                          foundation::URL::fileURLWithPath(tree.path("b"), true),
                                                          foundation::URL::fileURLWithPath(tree.path("c"), true)});
        for (const auto* roots : {&byPath, &byURL}) {
            ASSERT_EQ(roots->size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                SCOPED_TRACE("root " + std::to_string(i));
                const auto& root = (*roots)[i];
                EXPECT_EQ(root->size, expected[i].root);
                auto deep = child(root, "deep");
                ASSERT_NE(deep, nullptr);
                EXPECT_EQ(deep->size, expected[i].deep);
                auto deeper = child(deep, "er");
                ASSERT_NE(deeper, nullptr);
                EXPECT_EQ(deeper->size, expected[i].deeper);
                EXPECT_EQ(scanner->updateSize(root), expected[i].root);
            }
        }
    }
}

TEST(FileSystemScannerRoots, ScanningAgainResetsCompletedForPathsAndURLs) {
    TestTree tree;
    tree.file("f", 1);
    for (bool urls : {false, true}) {
        SCOPED_TRACE(urls ? "URLs" : "paths");
        auto scanner = FileSystemScanner::make(1, 1);
        scanner->scan(std::vector<std::string>{tree.root()});
        ASSERT_TRUE(scanner->completed);
        scanner->setSuspended(true);
        Completion completion;
        if (urls)
            scanner->scan(std::vector<foundation::URLPtr>{foundation::URL::fileURLWithPath(tree.root(), true)},
                          completion.callback(scanner));
        else scanner->scan(std::vector<std::string>{tree.root()}, completion.callback(scanner));
        // The operation is queued once the scan has begun, and the suspended queue keeps it there.
        while (scanner->operationCount() < 1) std::this_thread::yield();
        EXPECT_FALSE(scanner->completed) << "a second scan under way is not completed";
        scanner->setSuspended(false);
        completion.wait();
        EXPECT_TRUE(completion.completedWhenCalled);
        EXPECT_TRUE(scanner->completed);
    }
}

constexpr std::uintptr_t kSlab = 2u << 20;  // node memory comes in blocks of this size and alignment

void collectSlabs(const FileSystemScannerItem& node, std::vector<std::uintptr_t>& out) {
    out.push_back(reinterpret_cast<std::uintptr_t>(&node) & ~(kSlab - 1));
    for (const auto* list : {&node.files, &node.folders, &node.links, &node.unknowns})
        for (const auto& item : *list) collectSlabs(*item, out);
}

// Whether the page at `address` is mapped at all (mincore fails with ENOMEM on an unmapped one).
bool mapped(std::uintptr_t address) {
    unsigned char resident = 0;
    return ::mincore(reinterpret_cast<void*>(address), 4096, &resident) == 0 || errno != ENOMEM;
}

TEST(FileSystemScannerMemory, AReleasedTreesBlocksAreUnmapped) {
    TestTree tree;
    for (int i = 0; i < 2000; ++i) tree.file("folder-" + std::to_string(i % 40) + "/file-" + std::to_string(i), 1);
    std::vector<std::uintptr_t> slabs;
    slabs.reserve(1 << 16);
    FileSystemScannerItemPtr root;
    // On threads of their own, so that no thread still carves from the tree's blocks afterwards.
    std::thread([&] {
        auto scanner = FileSystemScanner::make(4, 3);
        root = scanner->scan(std::vector<std::string>{tree.root()})[0];
    }).join();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->size, 2000);
    collectSlabs(*root, slabs);
    std::sort(slabs.begin(), slabs.end());
    slabs.erase(std::unique(slabs.begin(), slabs.end()), slabs.end());
    ASSERT_FALSE(slabs.empty());
    for (auto slab : slabs) ASSERT_TRUE(mapped(slab)) << "the method sees a block in use";

    root.reset();
    std::size_t stillMapped = 0;
    for (auto slab : slabs) stillMapped += mapped(slab);
    EXPECT_EQ(stillMapped, 0u) << "of " << slabs.size() << " blocks";
}

}  // namespace
