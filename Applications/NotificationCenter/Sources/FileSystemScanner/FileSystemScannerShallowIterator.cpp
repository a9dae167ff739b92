/*
 * Walks one node's four kind lists in turn and keeps a position in each, so every call to next
 * resumes where the last one stopped.
 */
#include "FileSystemScannerShallowIterator.h"

namespace {

FileSystemScannerItemPtr take(const FileSystemScannerItemList& list, std::int64_t& index) {
    // An absent list and a list already walked to its end both give none, so next falls through to
    // the following kind.
    if (!list || index >= static_cast<std::int64_t>(list.size())) return nullptr;
    return list[static_cast<std::size_t>(index++)];
}

}  // namespace

FileSystemScannerItemPtr FileSystemScannerShallowIterator::next() {
    if (!item) return nullptr;
    FileSystemScannerItemPtr found;
    if ((kind & links) && (found = take(item->links, linksIndex))) return found;
    if ((kind & files) && (found = take(item->files, filesIndex))) return found;
    if ((kind & folders) && (found = take(item->folders, foldersIndex))) return found;
    if ((kind & unknowns) && (found = take(item->unknowns, unknownsIndex))) return found;
    return nullptr;
}
