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
        std::string cwd(4096, '\0');
        if (::getcwd(cwd.data(), cwd.size())) {
            cwd.resize(std::char_traits<char>::length(cwd.c_str()));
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
}

std::vector<FileSystemScannerItemPtr> FileSystemScanner::scanRoots(std::vector<WorkItem> roots) {
    std::vector<FileSystemScannerItemPtr> result;
    result.reserve(roots.size());
    for (const auto& root : roots) result.push_back(root.item);
    enqueue(std::make_shared<const std::vector<WorkItem>>(std::move(roots)));
    operationQueue.waitUntilAllOperationsAreFinished();
    for (const auto& root : result) updateSize(root);
    completed = true;
    return result;
}

std::vector<FileSystemScannerItemPtr> FileSystemScanner::scan(const std::vector<std::string>& folders) {
    completed = false;
    std::vector<WorkItem> roots;
    roots.reserve(folders.size());
    for (const auto& folder : folders) {
        std::string path = rootPath(folder);
        auto root = FileSystemScannerItem::make(nullptr, path);
        roots.push_back(WorkItem{std::move(path), std::move(root)});
    }
    return scanRoots(std::move(roots));
}

std::vector<FileSystemScannerItemPtr> FileSystemScanner::scan(const std::vector<foundation::URLPtr>& folders) {
    completed = false;
    std::vector<WorkItem> roots;
    roots.reserve(folders.size());
    for (const auto& folder : folders) {
        auto root = std::make_shared<FileSystemScannerItem>(nullptr, folder);
        roots.push_back(WorkItem{folder ? rootPath(folder->fileSystemPath()) : std::string(), std::move(root)});
    }
    return scanRoots(std::move(roots));
}

template <class Folders>
void FileSystemScanner::scanAsynchronously(Folders folders, CompletionCallback completionCallback) {
    dispatch::Queue::global()->async([self = shared_from_this(), folders = std::move(folders),
                                      completionCallback = std::move(completionCallback)] {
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
    cancelled = true;
    operationQueue.cancelAllOperations();
}

std::int64_t FileSystemScanner::updateSize(const FileSystemScannerItemPtr& item) {
    if (!item || item->isUnknown) return 0;
    if (!item->isFolder) return item->size;
    std::int64_t sum = 0;
    for (const auto& file : item->files) sum += file->size;
    for (const auto& folder : item->folders) sum += updateSize(folder);
    item->size = sum;
    return sum;
}

std::int64_t FileSystemScanner::progress() const { return foundation::atomicLoad64(&items); }

std::vector<std::pair<std::int64_t, std::int64_t>> FileSystemScanner::batchRanges(std::int64_t count,
                                                                                 std::int64_t scanAmount) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    if (count <= 0 || scanAmount <= 0) return ranges;
    std::int64_t q = count / scanAmount;
    std::int64_t r = count - q * scanAmount;
    ranges.reserve(static_cast<std::size_t>(q + (r > 0 ? 1 : 0)));
    for (std::int64_t k = 0; k < q; ++k) ranges.emplace_back(k * scanAmount, (k + 1) * scanAmount);
    if (r > 0) ranges.emplace_back(q * scanAmount, count);
    return ranges;
}

void FileSystemScanner::enqueue(WorkItems workitems) {
    auto ranges = batchRanges(static_cast<std::int64_t>(workitems->size()), scanAmount_);
    if (ranges.empty()) return;
    std::vector<foundation::OperationPtr> operations;
    operations.reserve(ranges.size());
    auto self = shared_from_this();
    for (const auto& range : ranges) operations.push_back(std::make_shared<FolderScannerOperation>(self, workitems, range));
    operationQueue.addOperations(std::move(operations));
}

void FileSystemScanner::report(const FileSystemScannerItem& item) {
    foundation::atomicAdd64(static_cast<std::int64_t>(item.links.size() + item.files.size() + item.folders.size() +
                                                      item.unknowns.size()),
                            &items);
}
