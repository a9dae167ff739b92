// The platform pieces the scanner stands on: operation queue, directory listing, mounted volumes.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Foundation/DirectoryListing.h"
#include "Foundation/OperationQueue.h"
#include "Foundation/Volumes.h"
#include "TestTree.h"

namespace {

// A one-shot latch: pass() blocks until open() has been called, and returns at once every time
// after that.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace

// Each operation raises most to the running count it saw and then blocks at the gate, so the peak
// is the number running at once.
TEST(OperationQueue, RunsAtMostTheMaximumAtOnce) {
    foundation::OperationQueue queue;
    queue.setMaxConcurrentOperationCount(2);
    EXPECT_EQ(queue.maxConcurrentOperationCount(), 2);
    Gate gate;
    std::atomic<int> running{0}, most{0}, ran{0};
    for (int i = 0; i < 8; ++i) {
        queue.addOperationWithBlock([&] {
            int now = ++running;
            int seen = most.load();
            // On failure compare_exchange_weak reloads seen, so the loop ends once most is at
            // least now.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            gate.pass();
            --running;
            ++ran;
        });
    }
    while (running.load() < 2) std::this_thread::yield();
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(ran.load(), 8);
    EXPECT_EQ(queue.operationCount(), 0u);
}

// The queue is suspended, so none of the three can start before cancelAllOperations marks them
// all.
TEST(OperationQueue, CancelledOperationsFinishWithoutTheirBody) {
    foundation::OperationQueue queue;
    queue.setSuspended(true);
    std::atomic<int> ran{0};
    std::vector<foundation::OperationPtr> operations;
    for (int i = 0; i < 3; ++i) operations.push_back(foundation::BlockOperation::make([&] { ++ran; }));
    for (auto& operation : operations) queue.addOperation(operation);
    EXPECT_EQ(queue.operationCount(), 3u);
    queue.cancelAllOperations();
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    // Cancelled operations end up both cancelled and finished, and no body runs.
    EXPECT_EQ(ran.load(), 0);
    for (auto& operation : operations) {
        EXPECT_TRUE(operation->isCancelled());
        EXPECT_TRUE(operation->isFinished());
    }
    // The queue goes on running what is added later.
    queue.addOperationWithBlock([&] { ++ran; });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 1);
}

// Each operation adds the next one while waitUntilAllOperationsAreFinished is already waiting, so
// the wait must also cover operations added later: 1 + 200 = 201 runs.
TEST(OperationQueue, WaitCoversOperationsAddedWhileWaiting) {
    foundation::OperationQueue queue;
    queue.setMaxConcurrentOperationCount(3);
    std::atomic<int> ran{0};
    std::function<void(int)> chain = [&](int left) {
        ++ran;
        if (left > 0) queue.addOperationWithBlock([&, left] { chain(left - 1); });
    };
    queue.addOperationWithBlock([&] { chain(200); });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 201);
}

TEST(OperationQueue, MayBeDestroyedByItsOwnLastOperation) {
    struct Owner {
        foundation::OperationQueue queue;
    };
    std::atomic<bool> done{false};
    {
        auto owner = std::make_shared<Owner>();
        // Once the scope closes, the block's capture is the only owner of Owner, so the queue's
        // lifetime ends with its own last operation. The test passes if that ends without a crash
        // or a hang.
        owner->queue.addOperationWithBlock([keep = owner, &done] { done = true; });
    }
    while (!done.load()) std::this_thread::yield();
    SUCCEED();
}

TEST(DirectoryListing, ListsEntriesWithTheirValuesWithoutFollowingLinks) {
    TestTree tree;
    tree.file("plain", 12);
    tree.file(".hidden", 3);
    tree.folder("folder");
    tree.link("link", "folder");
    // Values are filled only for the keys asked for. Links are not followed, so link reports a
    // link that is not a folder, and a folder gets no file size.
    auto listing = foundation::DirectoryListing::contentsOfDirectory(
        tree.root(), foundation::IsSymbolicLinkKey | foundation::IsDirectoryKey | foundation::FileSizeKey);
    ASSERT_TRUE(listing.ok());
    std::map<std::string, foundation::URLResourceValues> byName;
    for (const auto& entry : listing.value()) {
        ASSERT_TRUE(entry.values.has_value()) << entry.name;
        byName[entry.name] = *entry.values;
    }
    ASSERT_EQ(byName.size(), 4u);
    EXPECT_EQ(byName["plain"].fileSize, 12);
    EXPECT_EQ(byName["plain"].isDirectory, false);
    EXPECT_EQ(byName[".hidden"].fileSize, 3);
    EXPECT_EQ(byName["folder"].isDirectory, true);
    EXPECT_EQ(byName["folder"].fileSize, std::nullopt);
    EXPECT_EQ(byName["link"].isSymbolicLink, true);
    EXPECT_EQ(byName["link"].isDirectory, false);

    // Only IsDirectoryKey is asked for here, so fileSize and isSymbolicLink stay empty for every
    // entry.
    auto sizeless = foundation::DirectoryListing::contentsOfDirectory(tree.root(), foundation::IsDirectoryKey);
    ASSERT_TRUE(sizeless.ok());
    for (const auto& entry : sizeless.value()) {
        EXPECT_FALSE(entry.values->fileSize.has_value());
        EXPECT_FALSE(entry.values->isSymbolicLink.has_value());
    }
}

TEST(DirectoryListing, AListingInsideAVisitorLeavesTheOuterOneIntact) {
    TestTree tree;
    for (int i = 0; i < 50; ++i)
        for (int f = 0; f < 3; ++f) tree.file("d" + std::to_string(i) + "/f" + std::to_string(f), 1);
    std::set<std::string> outer;
    int inner = 0;
    // A second forEach runs inside each visit of the outer one. The outer listing must still see
    // all 50 folders, and the inner ones see 50 × 3 = 150 files.
    int error = foundation::DirectoryListing::forEach(
        tree.root(), foundation::IsDirectoryKey, 0, [&](std::string_view name, const foundation::URLResourceValues*) {
            outer.emplace(name);
            foundation::DirectoryListing::forEach(
                tree.path(std::string(name)), foundation::IsDirectoryKey, 0,
                [&](std::string_view, const foundation::URLResourceValues*) { ++inner; });
        });
    EXPECT_EQ(error, 0);
    EXPECT_EQ(outer.size(), 50u);
    EXPECT_TRUE(outer.count("d49"));
    EXPECT_EQ(inner, 150);
}

TEST(DirectoryListing, FailsForWhatIsNotAListableFolder) {
    TestTree tree;
    tree.file("file", 1);
    tree.folder("folder");
    tree.file("folder/inside", 1);
    tree.link("link", "folder");
    using foundation::DirectoryListing;
    auto missing = DirectoryListing::contentsOfDirectory(tree.path("missing"), foundation::IsDirectoryKey);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error()->code(), foundation::CocoaError::FileReadNoSuchFile);
    EXPECT_FALSE(DirectoryListing::contentsOfDirectory(tree.path("file"), foundation::IsDirectoryKey).ok());
    // With DoesNotFollowLinkAtPath a link is not a listable folder; without it, the link is
    // followed and lists the folder's one entry.
    EXPECT_FALSE(DirectoryListing::contentsOfDirectory(tree.path("link"), foundation::IsDirectoryKey,
                                                       foundation::DoesNotFollowLinkAtPath)
                     .ok());
    auto followed = DirectoryListing::contentsOfDirectory(tree.path("link"), foundation::IsDirectoryKey);
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(followed.value().size(), 1u);

    EXPECT_FALSE(DirectoryListing::resourceValues(tree.path("missing"), foundation::IsDirectoryKey));
    // An empty path fails just like a missing one.
    EXPECT_FALSE(DirectoryListing::resourceValues("", foundation::IsDirectoryKey));
    auto link =
        DirectoryListing::resourceValues(tree.path("link"), foundation::IsSymbolicLinkKey | foundation::IsDirectoryKey);
    ASSERT_TRUE(link);
    // resourceValues reports the link itself rather than its target.
    EXPECT_EQ(link->isSymbolicLink, true);
}

TEST(Volumes, ReadsMountPointsFromTheTable) {
    TestTree tree;
    tree.file("mountinfo", 0);
    // The fifth field of each line is the mount point, and octal escapes in it are decoded, as the
    // expected blank and backslash show. A malformed line is skipped, and a missing table gives an
    // empty result.
    std::ofstream(tree.path("mountinfo")) << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                          << "30 22 0:5 / /mnt/with\\040blank rw - tmpfs tmpfs rw\n"
                                          << "garbage\n"
                                          << "31 22 0:6 / /mnt/back\\134slash rw - tmpfs tmpfs rw\n";
    auto points = foundation::Volumes::mountPoints(tree.path("mountinfo"));
    ASSERT_TRUE(points);
    EXPECT_EQ(*points, (std::vector<std::string>{"/", "/mnt/with blank", "/mnt/back\\slash"}));
    EXPECT_FALSE(foundation::Volumes::mountPoints(tree.path("none")));
}

TEST(Volumes, AVolumeThatDoesNotAnswerIsLeftWithoutValues) {
    TestTree tree;
    // /hung's probe blocks until the gate opens, and the gate opens only after mountedVolumes has
    // returned, so that probe runs past the 0.2 timeout and /hung is left without values. Both
    // captures are shared_ptrs, so a probe that is still running keeps them alive.
    std::ofstream(tree.path("mountinfo")) << "1 0 0:1 / /fast rw - x x rw\n2 0 0:2 / /hung rw - nfs x rw\n";
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto volumes = foundation::Volumes::mountedVolumes(
        foundation::VolumeTotalCapacityKey, 0.2, tree.path("mountinfo"),
        [gate, finished](const std::string& path, unsigned) -> std::optional<foundation::VolumeResourceValues> {
            if (path == "/hung") gate->pass();
            ++*finished;
            return foundation::VolumeResourceValues{100, 50, 7};
        });
    gate->open();
    while (finished->load() < 2) std::this_thread::yield();
    // Both probes have finished by this point.
    ASSERT_TRUE(volumes);
    ASSERT_EQ(volumes->size(), 2u);
    EXPECT_EQ((*volumes)[0].path, "/fast");
    ASSERT_TRUE((*volumes)[0].values);
    EXPECT_EQ((*volumes)[0].values->totalCapacity, 100);
    EXPECT_EQ((*volumes)[1].path, "/hung");
    EXPECT_FALSE((*volumes)[1].values);
}
