#include "FileSystemScannerDeepIterator.h"

FileSystemScannerDeepIterator::FileSystemScannerDeepIterator(FileSystemScannerItemPtr item, std::int64_t kind)
    : kind(kind), item(item), current(item, kind), descendFrom_(item) {
    if (!item) finished_ = true;
}

FileSystemScannerItemPtr FileSystemScannerDeepIterator::next() {
    while (!finished_) {
        if (auto found = current.next()) return found;
        // The current node's own entries are done: go down into its first sub-folder.
        if (descendFrom_ && descendFrom_->folders && !descendFrom_->folders.empty()) {
            auto first = descendFrom_->folders[0];
            stack.emplace_back(0, std::move(descendFrom_));
            descendFrom_ = first;
            current = FileSystemScannerShallowIterator(first, kind);
            continue;
        }
        descendFrom_.reset();
        // Otherwise on to the next sub-folder of the nearest folder that still has one.
        while (!stack.empty()) {
            auto& [index, folder] = stack.back();
            ++index;
            if (index < static_cast<std::int64_t>(folder->folders.size())) {
                descendFrom_ = folder->folders[static_cast<std::size_t>(index)];
                current = FileSystemScannerShallowIterator(descendFrom_, kind);
                break;
            }
            stack.pop_back();
        }
        if (!descendFrom_) {
            finished_ = true;
            current = FileSystemScannerShallowIterator(nullptr, kind);
        }
    }
    return nullptr;
}
