/*
 * Drives a scan. Each public scan turns its folders into root nodes and gathers the roots that
 * have a disk path into one work list. enqueue cuts that list into ranges and makes each range a
 * FolderScannerOperation on the operation queue. Operations can enqueue further lists and add to
 * the shared item counter through report. Once the queue drains, rollUp turns each folder's file
 * sum into its total size and completed becomes true; cancel and suspension act through the same
 * queue.
 */
#include "FileSystemScanner.h"

#include <unistd.h>

#include "Dispatch/Queue.h"
#include "FolderScannerOperation.h"
#include "Foundation/Atomic.h"

namespace {

// A root's name is its full path: relative paths are taken against the current folder, and
// trailing slashes go.
std::string rootPath(const std::string& path) {
    std::string result = path;
    if (result.empty() || result.front() != '/') {
        // A 4096-byte buffer is used. If getcwd fails, for example when the current path is longer
        // than that, the relative path is kept as it was given.
        std::string cwd(4096, '\0');
        if (::getcwd(cwd.data(), cwd.size())) {
            // getcwd writes a terminated string into the buffer, and the resize cuts off the
            // unused zero tail.
            cwd.resize(std::char_traits<char>::length(cwd.c_str()));
            // For example, current folder "/Users/a" and "Docs" give "/Users/a/Docs". Current
            // folder "/" gives "/Docs", not "//Docs". An empty path becomes the current folder
            // itself.
            result = result.empty() ? cwd : (cwd == "/" ? cwd : cwd + "/") + result;
        }
    }
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

}  // namespace

FileSystemScanner::FileSystemScanner(std::int64_t threads, std::int64_t scanAmount)
    : scanAmount_(scanAmount < 1 ? 1 : scanAmount) {
    operationQueue.setMaxConcurrentOperationCount(static_cast<long>(threads < 1 ? 1 : threads));
    // The sub-folders an operation has just found are listed next: their names and nodes are
    // still in the caches, and fewer operations wait at once than in breadth-first order.
    operationQueue.setOrder(foundation::OperationQueue::Order::newestFirst);
}

std::vector<FileSystemScannerItemPtr> FileSystemScanner::scanRoots(std::vector<FileSystemScannerItemPtr> roots,
                                                                   std::vector<std::optional<std::string>> diskPaths) {
    auto list = std::make_shared<WorkList>();
    auto paths = std::make_shared<std::vector<std::string>>();
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // A root without a disk path stays in the result but gets no work item.
        if (!diskPaths[i]) continue;
        // The root index is the root's position among the paths actually listed, not among all
        // roots. With roots (null URL, B), B gets index 0, which matches the position of its path
        // in list->roots.
        list->items.push_back(WorkItem{roots[i], static_cast<std::uint32_t>(paths->size())});
        paths->push_back(std::move(*diskPaths[i]));
    }
    list->roots = std::move(paths);
    enqueue(std::move(list));
    // Blocks the calling thread until the queue has drained.
    operationQueue.waitUntilAllOperationsAreFinished();
    // Sizes are rolled up only after every listing is done, because listing leaves each folder
    // holding just the sum of its own files.
    for (const auto& root : roots) rollUp(root);
    // Set before returning, so the asynchronous form's callback always runs with completed already
    // true.
    completed = true;
    return roots;
}

std::vector<FileSystemScannerItemPtr> FileSystemScanner::scan(const std::vector<std::string>& folders) {
    // Reset at the start so that completed reads false for the whole length of a new scan.
    completed = false;
    std::vector<FileSystemScannerItemPtr> roots;
    std::vector<std::optional<std::string>> diskPaths;
    roots.reserve(folders.size());
    for (const auto& folder : folders) {
        std::string path = rootPath(folder);
        roots.push_back(FileSystemScannerItem::make(nullptr, path));
        diskPaths.emplace_back(std::move(path));
    }
    return scanRoots(std::move(roots), std::move(diskPaths));
}

std::vector<FileSystemScannerItemPtr> FileSystemScanner::scan(const std::vector<foundation::URLPtr>& folders) {
    completed = false;
    std::vector<FileSystemScannerItemPtr> roots;
    std::vector<std::optional<std::string>> diskPaths;
    roots.reserve(folders.size());
    for (const auto& folder : folders) {
        // A null URL names no folder: its root is of unknown kind and nothing is listed for it.
        roots.push_back(FileSystemScannerItem::make(nullptr, folder));
        diskPaths.push_back(folder ? std::optional<std::string>(rootPath(folder->fileSystemPath())) : std::nullopt);
    }
    return scanRoots(std::move(roots), std::move(diskPaths));
}

template <class Folders>
void FileSystemScanner::scanAsynchronously(Folders folders, CompletionCallback completionCallback) {
    // The scanner is captured strongly and stays alive until the scan and its callback have
    // finished. The blocking scan occupies one global-queue thread for its whole length.
    dispatch::Queue::global()->async(
        [self = shared_from_this(), folders = std::move(folders), completionCallback = std::move(completionCallback)] {
            auto roots = self->scan(folders);
            if (completionCallback) completionCallback(std::move(roots));
        });
}

void FileSystemScanner::scan(const std::vector<foundation::URLPtr>& folders, CompletionCallback completionCallback) {
    scanAsynchronously(folders, std::move(completionCallback));
}

void FileSystemScanner::scan(const std::vector<std::string>& folders, CompletionCallback completionCallback) {
    scanAsynchronously(folders, std::move(completionCallback));
}

void FileSystemScanner::cancel() {
    // Sets the flag that isCancelled reports, then cancels the queue's operations. No scan resets
    // the flag, so a cancelled scanner stays cancelled.
    cancelled = true;
    operationQueue.cancelAllOperations();
}

namespace {

std::int64_t filesSize(const FileSystemScannerItem& folder) {
    std::int64_t sum = 0;
    for (const auto& file : folder.files) sum += file->size;
    return sum;
}

}  // namespace

// Recomputes sizes from scratch, unlike rollUp, so it gives the same result however often it runs.
// Each folder's size becomes its files' sizes plus its sub-folder entries' totals, and unknown
// nodes count 0. Example: folder F holds files of 10 and 5 and sub-folder S with a 3-byte file; S
// is stored as 3 and F as 18, and 18 is returned.
std::int64_t FileSystemScanner::updateSize(const FileSystemScannerItemPtr& item) {
    if (!item || item->isUnknown) return 0;
    if (!item->isFolder) return item->size;
    // Sub-folders first, with a stack of our own rather than recursion: no depth of tree can
    // exhaust the thread's stack.
    struct Frame {
        FileSystemScannerItem* folder;
        std::size_t next;
        std::int64_t sum;
    };
    std::vector<Frame> stack{{item.get(), 0, filesSize(*item)}};
    std::int64_t total = 0;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.folder->folders.size()) {
            FileSystemScannerItem* sub = top.folder->folders[top.next++].get();
            if (sub->isUnknown) continue;
            // An entry in folders that is not a folder adds its own size, the way a file does.
            if (!sub->isFolder) {
                top.sum += sub->size;
                continue;
            }
            stack.push_back(Frame{sub, 0, filesSize(*sub)});
            continue;
        }
        // Every child of this frame has been summed, so its total is final; it is stored and then
        // added into the folder above.
        top.folder->size = top.sum;
        std::int64_t done = top.sum;
        stack.pop_back();
        // Only the bottom frame, the starting node, supplies the returned total.
        if (stack.empty()) total = done;
        else stack.back().sum += done;
    }
    return total;
}

// Adds sizes onto the ones the listing left in folder nodes, so it must run once per scan; a
// second run would count sub-folders twice. Example: F holds 15 from its files and S holds 3, so F
// becomes 18 once S's frame ends.
void FileSystemScanner::rollUp(const FileSystemScannerItemPtr& root) {
    if (!root || root->isUnknown || !root->isFolder) return;
    // The listing left each listed folder's size at the sum of its own files, so only the
    // folders are walked here; folders before the folder above them, with a stack of our own.
    struct Frame {
        FileSystemScannerItem* folder;
        std::size_t next;
    };
    std::vector<Frame> stack{{root.get(), 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.folder->folders.size()) {
            FileSystemScannerItem* sub = top.folder->folders[top.next++].get();
            if (sub->isUnknown) continue;
            if (!sub->isFolder) top.folder->size += sub->size;
            else stack.push_back(Frame{sub, 0});
            continue;
        }
        std::int64_t done = top.folder->size;
        stack.pop_back();
        // A folder's size is added to its parent only when its own frame is popped, so it already
        // includes all of its descendants.
        if (!stack.empty()) stack.back().folder->size += done;
    }
}

std::int64_t FileSystemScanner::progress() const { return foundation::atomicLoad64(&items); }

// Example: count 10 with scanAmount 4 gives [0,4), [4,8), [8,10). Count 8 gives two full ranges
// and no empty remainder.
std::vector<std::pair<std::int64_t, std::int64_t>> FileSystemScanner::batchRanges(std::int64_t count,
                                                                                  std::int64_t scanAmount) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    // A zero or negative count, or a zero or negative batch size, gives no ranges.
    if (count <= 0 || scanAmount <= 0) return ranges;
    std::int64_t q = count / scanAmount;
    std::int64_t r = count - q * scanAmount;
    ranges.reserve(static_cast<std::size_t>(q + (r > 0 ? 1 : 0)));
    for (std::int64_t k = 0; k < q; ++k) ranges.emplace_back(k * scanAmount, (k + 1) * scanAmount);
    if (r > 0) ranges.emplace_back(q * scanAmount, count);
    return ranges;
}

void FileSystemScanner::enqueue(WorkItems workitems) {
    auto ranges = batchRanges(static_cast<std::int64_t>(workitems->items.size()), scanAmount_);
    // An empty work list adds no operations.
    if (ranges.empty()) return;
    std::vector<foundation::OperationPtr> operations;
    operations.reserve(ranges.size());
    auto self = shared_from_this();
    // Every operation shares the same work list and the scanner, and each one takes only its own
    // half-open range of positions.
    for (const auto& range : ranges)
        operations.push_back(std::make_shared<FolderScannerOperation>(self, workitems, range));
    operationQueue.addOperations(std::move(operations));
}

void FileSystemScanner::report(const FileSystemScannerItem& item) {
    // Counts entries of all four kinds in a listed folder, so progress is the number of entries
    // found, not the number of folders listed. The addition is atomic because operations report
    // concurrently.
    foundation::atomicAdd64(
        static_cast<std::int64_t>(item.links.size() + item.files.size() + item.folders.size() + item.unknowns.size()),
        &items);
}
