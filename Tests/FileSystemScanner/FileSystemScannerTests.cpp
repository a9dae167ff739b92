/*
 * Exercises FileSystemScanner against real folders built by TestTree, checking per-root size,
 * child count and progress totals, links that are never followed, asynchronous completion,
 * suspension and cancellation, unreadable and very deep folders, URL roots resolved through
 * QEL_PLATFORM_ROOT, and the return of node memory. Each test makes a scanner with make(threads,
 * amount), then calls scan either without a callback, getting the roots back in argument order, or
 * with a callback that Completion captures. The helpers at the top sort names so child order does
 * not matter, test that an item has no kind lists, and let the test thread block until a callback
 * has delivered its roots.
 */
#include "FileSystemScanner.h"

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Foundation/FileManager.h"
#include "TestTree.h"

namespace {

// Sorted so that comparisons do not depend on the order in which children were added to the list.
std::vector<std::string> names(const FileSystemScannerItemList& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item->shortcut);
    std::sort(out.begin(), out.end());
    return out;
}

// True only when all four kind lists test false, so a leaf or an unlisted folder carries no list
// at all.
bool noLists(const FileSystemScannerItem& item) {
    return !item.links && !item.files && !item.folders && !item.unknowns;
}

// Waits for an asynchronous scan's callback.
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    // The predicate for wait(): it keeps spurious wakeups out and lets wait() return at once if
    // the callback ran before it.
    bool called = false;
    // Read inside the callback, so a test can check that completed was already set when the
    // callback ran.
    bool completedWhenCalled = false;
    // Lets a test check that the callback ran on a thread other than the one that called scan.
    std::thread::id thread;
    std::vector<FileSystemScannerItemPtr> roots;

    // The lambda captures this, so the Completion must outlive the scan; it also holds the
    // scanner's shared_ptr, which keeps the scanner alive as long as the callback does. Every
    // field is written under the mutex before notify_all, so wait() sees them all together.
    std::function<void(std::vector<FileSystemScannerItemPtr>)> callback(std::shared_ptr<FileSystemScanner> scanner) {
        return [this, scanner](std::vector<FileSystemScannerItemPtr> result) {
            std::lock_guard lock(mutex);
            completedWhenCalled = scanner->completed;
            thread = std::this_thread::get_id();
            roots = std::move(result);
            called = true;
            done.notify_all();
        };
    }
    void wait() {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return called; });
    }
};

}  // namespace

// Splits a count into half-open [start, end) pairs of at most the batch size, with only the last
// one shorter: 7 by 3 gives 0–3, 3–6, 6–7, and 0 gives no pairs.
TEST(FileSystemScanner, BatchRanges) {
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(FileSystemScanner::batchRanges(7, 3), (Ranges{{0, 3}, {3, 6}, {6, 7}}));
    EXPECT_EQ(FileSystemScanner::batchRanges(6, 3), (Ranges{{0, 3}, {3, 6}}));
    EXPECT_EQ(FileSystemScanner::batchRanges(2, 3), (Ranges{{0, 2}}));
    EXPECT_EQ(FileSystemScanner::batchRanges(0, 3), Ranges{});
}

TEST(FileSystemScanner, TreeCases) {
    TestTree tree;
    tree.file("basic/a", 10);
    tree.file("basic/b", 20);
    tree.file("basic/sub/c", 5);
    tree.file("hidden/.dot", 7);
    tree.file("hidden/plain", 3);
    tree.file("links/target-outside/x", 100);
    tree.link("links/inside/to-folder", "../target-outside");
    tree.folder("empty");
    tree.file("bundle/App.app/Contents/MacOS/App", 4);
    tree.file("file.txt", 9);

    struct Case {
        const char* root;
        std::int64_t size, children, progress;
        bool isFolder, isUnknown;
    };
    // Sizes add up everything below a root, children counts only direct entries, and progress
    // counts every entry below the root but not the root itself: basic is 10+20+5=35 with children
    // a, b and sub, and progress a, b, sub, c = 4. The bundle is descended into (App.app,
    // Contents, MacOS, App = 4). The link counts as one child of size 0, so the 100 bytes it
    // points at are never added. A file root has no progress, and a missing root comes back
    // unknown.
    const Case cases[] = {
        {"basic", 35, 3, 4, true, false},  {"hidden", 10, 2, 2, true, false}, {"links/inside", 0, 1, 1, true, false},
        {"empty", 0, 0, 0, true, false},   {"bundle", 4, 1, 4, true, false},  {"file.txt", 9, 0, 0, false, false},
        {"missing", 0, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        // A fresh scanner for each case, because progress() keeps counting across scans.
        auto scanner = FileSystemScanner::make(2, 1);
        auto roots = scanner->scan({tree.path(c.root)});
        ASSERT_EQ(roots.size(), 1u);
        const auto& root = *roots[0];
        EXPECT_EQ(root.shortcut, tree.path(c.root));
        EXPECT_EQ(root.size, c.size);
        EXPECT_EQ(root.children, c.children);
        EXPECT_EQ(scanner->progress(), c.progress);
        EXPECT_EQ(root.isFolder, c.isFolder);
        EXPECT_EQ(root.isUnknown, c.isUnknown);
        EXPECT_TRUE(scanner->completed);
        // An item with no children must not have any kind list created for it.
        if (c.children == 0) {
            EXPECT_TRUE(noLists(root));
        }
    }

    // One scanner is reused for three scans; only tree shapes are checked here, not progress.
    auto scanner = FileSystemScanner::make(3, 2);
    auto basic = scanner->scan({tree.path("basic")})[0];
    // Only direct files belong here; c sits in sub's list.
    EXPECT_EQ(names(basic->files), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(basic->folders.size(), 1u);
    EXPECT_EQ(basic->folders[0]->size, 5);
    // The root's shortcut is the full path and each child's is its name, so path() rebuilds the
    // full path by joining them.
    EXPECT_EQ(basic->folders[0]->path(), tree.path("basic/sub"));
    EXPECT_FALSE(basic->links);

    auto links = scanner->scan({tree.path("links/inside")})[0];
    ASSERT_EQ(links->links.size(), 1u);
    EXPECT_TRUE(links->links[0]->isSymbolicLink);
    EXPECT_EQ(links->links[0]->children, 0);
    // The link is filed under links, not folders, because its target is never listed.
    EXPECT_FALSE(links->folders);

    // A link given as a root is not followed either.
    auto linkRoot = scanner->scan({tree.path("links/inside/to-folder")})[0];
    EXPECT_TRUE(linkRoot->isSymbolicLink);
    EXPECT_EQ(linkRoot->children, 0);
}

// The trailing slash on "one/" is dropped from the shortcut. Progress is 3 (b, c, a), and the
// second scan adds another 3 to reach 6 rather than restarting.
TEST(FileSystemScanner, RootsInOrderAndProgressKeepsCounting) {
    TestTree tree;
    tree.file("one/a", 1);
    tree.file("two/b", 2);
    tree.file("two/c", 3);
    auto scanner = FileSystemScanner::make(4, 3);
    auto roots = scanner->scan({tree.path("two"), tree.path("one") + "/"});
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0]->size, 5);
    EXPECT_EQ(roots[1]->shortcut, tree.path("one"));
    EXPECT_EQ(scanner->progress(), 3);
    scanner->scan({tree.path("two"), tree.path("one")});
    EXPECT_EQ(scanner->progress(), 6);

    // An empty root list still ends with completed set.
    EXPECT_TRUE(scanner->scan(std::vector<foundation::URLPtr>{}).empty());
    EXPECT_TRUE(scanner->completed);
}

// The callback must run off the test thread, and only after completed is set.
TEST(FileSystemScanner, AsynchronousScanCallsBackOnABackgroundThreadAfterCompleted) {
    TestTree tree;
    tree.file("f", 4);
    auto scanner = FileSystemScanner::make(2, 1);
    Completion completion;
    scanner->scan({tree.root()}, completion.callback(scanner));
    completion.wait();
    EXPECT_TRUE(completion.completedWhenCalled);
    EXPECT_NE(completion.thread, std::this_thread::get_id());
    ASSERT_EQ(completion.roots.size(), 1u);
    EXPECT_EQ(completion.roots[0]->size, 4);
}

TEST(FileSystemScanner, SuspendedScanWaitsAndCancelledOperationsDoNotList) {
    TestTree tree;
    tree.file("a/x", 1);
    tree.file("b/y", 2);
    // Suspended before scanning, so operations are queued but none can run.
    auto scanner = FileSystemScanner::make(1, 1);
    scanner->setSuspended(true);
    EXPECT_TRUE(scanner->isSuspended());
    Completion completion;
    scanner->scan({tree.path("a"), tree.path("b")}, completion.callback(scanner));
    while (scanner->operationCount() < 2) std::this_thread::yield();
    EXPECT_EQ(scanner->progress(), 0);
    // Nothing has been listed yet, so progress is 0 and the scan is not completed.
    EXPECT_FALSE(scanner->completed);
    // Cancelling before resuming makes every queued operation finish without listing. The callback
    // still comes with both roots, but they have no size or children, and progress stays 0.
    scanner->cancel();
    EXPECT_TRUE(scanner->isCancelled());
    scanner->setSuspended(false);
    completion.wait();
    EXPECT_TRUE(completion.completedWhenCalled);
    ASSERT_EQ(completion.roots.size(), 2u);
    for (const auto& root : completion.roots) {
        EXPECT_EQ(root->children, 0);
        EXPECT_EQ(root->size, 0);
    }
    EXPECT_EQ(scanner->progress(), 0);

    // A cancelled scanner can scan again.
    auto roots = scanner->scan({tree.path("b")});
    EXPECT_EQ(roots[0]->size, 2);
    EXPECT_EQ(scanner->progress(), 1);
    EXPECT_TRUE(scanner->isCancelled());
}

// threads() follows the queue width set by setThreads, and scanAmount stays at the value given to
// make. A new scanner has no progress and is neither completed nor cancelled.
TEST(FileSystemScanner, ThreadsIsTheQueueWidth) {
    auto scanner = FileSystemScanner::make(3, 5);
    EXPECT_EQ(scanner->threads(), 3);
    scanner->setThreads(6);
    EXPECT_EQ(scanner->threads(), 6);
    EXPECT_EQ(scanner->scanAmount(), 5);
    EXPECT_EQ(scanner->progress(), 0);
    EXPECT_FALSE(scanner->completed);
    EXPECT_FALSE(scanner->isCancelled());
}

namespace {

// Scans a tree with a folder its user cannot read; 0 when the scan came out right, else the
// number of the first check that failed.
int scanWithAnUnreadableFolder() {
    TestTree tree;
    tree.file("locked/inner", 50);
    tree.file("open", 8);
    tree.lock("locked");
    auto scanner = FileSystemScanner::make(2, 1);
    auto root = scanner->scan(std::vector<std::string>{tree.root()})[0];
    // Return codes 1–5 name the check that failed, so a forked child can report one through its
    // exit status.
    if (root->folders.size() != 1) return 1;
    const auto& locked = *root->folders[0];
    if (locked.shortcut != "locked") return 2;
    // The unreadable folder stays in the tree as a child with no entries, no lists and size 0; its
    // 50-byte file is never reached.
    if (locked.children != 0 || locked.size != 0 || !noLists(locked)) return 3;
    if (root->size != 8) return 4;
    // Progress is 2: the locked folder and open, but not inner.
    if (scanner->progress() != 2) return 5;
    return 0;
}

}  // namespace

TEST(FileSystemScanner, UnreadableFolderHasNoEntriesAndSizeZero) {
    // An ordinary user cannot read the locked folder, so the check runs in this process.
    if (::geteuid() != 0) {
        EXPECT_EQ(scanWithAnUnreadableFolder(), 0);
        return;
    }
    // Root reads every folder: the check runs in a child that has become an ordinary user.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped before the user, because once the user is dropped the gid can no
        // longer be changed. Exit code 100 tells the parent that the drop failed, and _exit keeps
        // the child from running handlers it inherited from the parent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(scanWithAnUnreadableFolder());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child's exit status is either the number of the failed check or 100.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check (100: could not become nobody)";
}

TEST(FileSystemScanner, URLRootsAreNamedByTheirPathAndListedOnDisk) {
    TestTree tree;
    tree.file("Library/Caches/app/data", 6);
    tree.file("Library/Caches/top", 1);
    ::setenv("QEL_PLATFORM_ROOT", tree.root().c_str(), 1);
    auto scanner = FileSystemScanner::make(2, 2);
    auto roots = scanner->scan({foundation::URL::fileURLWithPath("/Library/Caches", true)});
    ::unsetenv("QEL_PLATFORM_ROOT");
    ASSERT_EQ(roots.size(), 1u);
    const auto& root = roots[0];
    EXPECT_EQ(root->shortcut, "/Library/Caches");
    EXPECT_TRUE(root->isFolder);
    // 6 + 1 bytes. Progress is 3: app, data and top.
    EXPECT_EQ(root->size, 7);
    EXPECT_EQ(scanner->progress(), 3);
    auto data = root->locate(foundation::URL::fileURLWithPath("/Library/Caches/app/data", false));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->size, 6);
    EXPECT_EQ(data->url()->path(), "/Library/Caches/app/data");
    EXPECT_TRUE(data->url()->isFileURL());
    // url() gives a file URL whose directory flag follows whether the node is a folder.
    EXPECT_TRUE(root->locate(foundation::URL::fileURLWithPath("/Library/Caches/app", true))->url()->hasDirectoryPath());
}

TEST(FileSystemScanner, ANullRootURLIsNotListed) {
    TestTree tree;
    tree.file("a/x", 3);
    // The working folder must not stand in for a root that names none.
    auto before = std::filesystem::current_path();
    std::filesystem::current_path(tree.path("a"));
    auto scanner = FileSystemScanner::make(2, 1);
    auto roots =
        scanner->scan(std::vector<foundation::URLPtr>{nullptr, foundation::URL::fileURLWithPath(tree.path("a"), true)});
    std::filesystem::current_path(before);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_TRUE(roots[0]->isUnknown);
    EXPECT_EQ(roots[0]->children, 0);
    EXPECT_EQ(roots[0]->size, 0);
    EXPECT_TRUE(noLists(*roots[0]));
    EXPECT_EQ(roots[1]->size, 3);
    // Only x from the second root is counted.
    EXPECT_EQ(scanner->progress(), 1);
}

TEST(FileSystemScanner, CompletedIsResetWhenAScanStarts) {
    TestTree tree;
    tree.file("f", 1);
    auto scanner = FileSystemScanner::make(1, 1);
    scanner->scan({tree.root()});
    // The first scan leaves completed set, so the next check shows that starting a scan clears it.
    ASSERT_TRUE(scanner->completed);
    scanner->setSuspended(true);
    Completion completion;
    scanner->scan({tree.root()}, completion.callback(scanner));
    while (scanner->operationCount() < 1) std::this_thread::yield();
    EXPECT_FALSE(scanner->completed) << "a running scan is not completed";
    scanner->setSuspended(false);
    completion.wait();
    EXPECT_TRUE(completion.completedWhenCalled);
}

namespace {

// Makes `levels` nested folders of `name` below `root`, each holding one file of `fileSize`
// bytes, through descriptors (the paths are far longer than the kernel takes at once).
void makeDeepTree(const std::string& root, const std::string& name, int levels, std::size_t fileSize) {
    // Each level is opened relative to the previous descriptor, so no call ever passes the full
    // path. The previous descriptor is closed once the next one is open, so only one folder is
    // held at a time. A failed ASSERT returns from this function early.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string content(fileSize, 'x');
    for (int level = 0; level < levels; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(file);
    }
    ::close(fd);
}

}  // namespace

TEST(FileSystemScanner, FoldersDeeperThanTheLongestPathAreListed) {
    TestTree tree;
    const int levels = 200;
    // 200 levels of 200-byte names (each 201 bytes with its slash) make a 40,000-byte path.
    const std::string name(200, 'n');  // 200 levels of 201 bytes: a path of 40,000 bytes
    makeDeepTree(tree.root(), name, levels, 1000);
    // Run once on a single thread with batches of one, and once on four threads with batches of
    // three.
    for (auto [threads, amount] : {std::pair{1, 1}, std::pair{4, 3}}) {
        auto scanner = FileSystemScanner::make(threads, amount);
        auto root = scanner->scan(std::vector<std::string>{tree.root()})[0];
        // 200 files of 1,000 bytes each.
        EXPECT_EQ(root->size, 200000);
        EXPECT_EQ(scanner->progress(), 2 * levels);  // each level: one folder and one file
        const FileSystemScannerItem* deepest = root.get();
        int depth = 0;
        // Each level holds one folder and one file, so following the single folder reaches the
        // bottom after exactly `levels` steps.
        while (deepest->folders.size() == 1) {
            deepest = deepest->folders[0].get();
            ++depth;
        }
        EXPECT_EQ(depth, levels);
        EXPECT_EQ(deepest->children, 1);
        EXPECT_EQ(deepest->size, 1000);
    }
    // The tree is removed through descriptors too.
    EXPECT_EQ(foundation::FileManager::defaultManager().removeItemAtPath(tree.path(name)), nullptr);
}

TEST(FileSystemScanner, AWideFolderOfLongNamesIsScannedWholeAndItsMemoryGoesBackWithTheTree) {
    TestTree tree;
    // 3,000 files make kind lists far larger than a name or a node, and every name here is
    // longer than a node keeps inside itself.
    for (int i = 0; i < 3000; ++i) tree.file("a-file-with-a-long-name-" + std::to_string(i), i % 7);
    tree.file("sub-folder-with-a-long-name-1/kept-file-with-a-long-name", 11);
    tree.file("sub-folder-with-a-long-name-2/another-file-with-a-long-name", 11);
    tree.link("link-with-a-long-name", "..");

    // Baseline of mapped slabs before any node is made.
    std::size_t before = FileSystemScannerItem::mappedSlabs();
    FileSystemScannerItemPtr kept;
    // On a thread of its own, so that the memory this thread makes nodes from goes when it ends.
    std::thread([&] {
        auto scanner = FileSystemScanner::make(4, 1);
        auto root = scanner->scan(std::vector<std::string>{tree.root()})[0];
        // 3,000 files, 2 folders and 1 link; progress adds the 2 files inside the folders, for
        // 3,005.
        EXPECT_EQ(root->children, 3003);
        EXPECT_EQ(root->files.size(), 3000u);
        EXPECT_EQ(root->folders.size(), 2u);
        EXPECT_EQ(root->links.size(), 1u);
        EXPECT_EQ(scanner->progress(), 3005);
        // 0 + 1 + ... + 6 over 3,000 files (428 full rounds and 0, 1, 2, 3), and 11 twice.
        EXPECT_EQ(root->size, 9016);
        auto file = root->locate(tree.path("a-file-with-a-long-name-2998"));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->size, 2);
        // Names without a dot have an empty extension.
        EXPECT_EQ(file->pathExtension, "");
        kept = root->locate(tree.path("sub-folder-with-a-long-name-1/kept-file-with-a-long-name"));
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->size, 11);
        // parent is a weak reference, so it can be locked only while the tree is alive.
        EXPECT_EQ(kept->parent.lock()->size, 11);
        EXPECT_GT(FileSystemScannerItem::mappedSlabs(), before);
    }).join();
    ASSERT_NE(kept, nullptr);
    // The tree went with its root, but for the node still held, which now names itself only.
    EXPECT_TRUE(kept->parent.expired());
    EXPECT_EQ(kept->path(), "kept-file-with-a-long-name");
    kept.reset();
    // Releasing the last node returns the slab count to its baseline.
    EXPECT_EQ(FileSystemScannerItem::mappedSlabs(), before);
}
