#pragma once
// Builds, in parallel, the tree of everything below a list of root folders: folders are listed
// in batches of `scanAmount`, one operation per batch on a queue of `threads`, each operation
// handing its sub-folders back as new batches; sizes are rolled up once the queue drains.
// Symbolic links are never followed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FileSystemScannerItem.h"
#include "Foundation/OperationQueue.h"
#include "Foundation/URL.h"

class FolderScannerOperation;

class FileSystemScanner : public std::enable_shared_from_this<FileSystemScanner> {
public:
    // Both at least 1.
    FileSystemScanner(std::int64_t threads, std::int64_t scanAmount);
    static std::shared_ptr<FileSystemScanner> make(std::int64_t threads, std::int64_t scanAmount) {
        return std::make_shared<FileSystemScanner>(threads, scanAmount);
    }

    using CompletionCallback = std::function<void(std::vector<FileSystemScannerItemPtr>)>;

    // One root node per file URL, in order, once the whole tree below them is listed and rolled
    // up. Roots are named by their URL's path and listed at its file-system path.
    std::vector<FileSystemScannerItemPtr> scan(const std::vector<foundation::URLPtr>& folders);
    // Returns at once; the callback gets the roots on a thread of the global queue, after
    // `completed` has become true.
    void scan(const std::vector<foundation::URLPtr>& folders, CompletionCallback completionCallback);
    // The same for file-system paths (relative ones are taken against the current folder).
    std::vector<FileSystemScannerItemPtr> scan(const std::vector<std::string>& folders);
    void scan(const std::vector<std::string>& folders, CompletionCallback completionCallback);

    void cancel();
    // The node's rolled-up size, stored in folder nodes.
    std::int64_t updateSize(const FileSystemScannerItemPtr& item);

    std::int64_t threads() const { return operationQueue.maxConcurrentOperationCount(); }
    void setThreads(std::int64_t threads) { operationQueue.setMaxConcurrentOperationCount(threads); }
    std::int64_t progress() const;
    bool isSuspended() const { return operationQueue.isSuspended(); }
    void setSuspended(bool suspended) { operationQueue.setSuspended(suspended); }
    bool isCancelled() const { return cancelled.load(); }
    std::int64_t scanAmount() const { return scanAmount_; }
    // Operations waiting or running.
    std::size_t operationCount() const { return operationQueue.operationCount(); }

    // The half-open position ranges that a work list of `count` items is cut into.
    static std::vector<std::pair<std::int64_t, std::int64_t>> batchRanges(std::int64_t count, std::int64_t scanAmount);

    std::atomic<bool> completed{false};

    // A folder to list: its node, and which root of the scan it lies below. Its place on disk
    // is that root's file-system path followed by the names up the node's parent chain, so no
    // node keeps a path of its own.
    struct WorkItem {
        FileSystemScannerItemPtr item;
        std::uint32_t root = 0;
    };
    struct WorkList {
        std::shared_ptr<const std::vector<std::string>> roots;  // file-system paths of the scan's roots
        std::vector<WorkItem> items;
    };
    using WorkItems = std::shared_ptr<const WorkList>;

private:
    friend class FolderScannerOperation;
    // The roots, and where each is listed on disk (none: not listed).
    std::vector<FileSystemScannerItemPtr> scanRoots(std::vector<FileSystemScannerItemPtr> roots,
                                                    std::vector<std::optional<std::string>> diskPaths);
    template <class Folders>
    void scanAsynchronously(Folders folders, CompletionCallback completionCallback);
    // The end of a scan: what updateSize(item) gives, from the sums of files the listing left.
    static void rollUp(const FileSystemScannerItemPtr& root);
    void enqueue(WorkItems workitems);
    void report(const FileSystemScannerItem& item);

    foundation::OperationQueue operationQueue;
    const std::int64_t scanAmount_;
    std::int64_t items = 0;
    std::atomic<bool> cancelled{false};
};
