/*
 * Nodes of the scanned tree. A node keeps only its own name (a root keeps its whole path), its
 * extension, size, kind flags, a weak link to its parent and four lists of children. Nodes live in
 * fixed-size slab slots and are counted by hand with separate strong and weak counts; the last
 * strong release empties a whole subtree without recursing. Full paths are rebuilt by walking up
 * through parents, and locate finds a path by walking down child lists one component at a time.
 */
#include "FileSystemScannerItem.h"

#include <algorithm>
#include <new>
#include <vector>

#include "FileSystemScannerSequence.h"
#include "FileSystemScannerSlab.h"
#include "Foundation/UnicodeText.h"

namespace {

// Example: "/a/b//" gives "b". Both "/" and "//" give "/". A name with no slash is returned whole.
std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The platform's path extension of a last component.
std::string_view extensionOf(std::string_view name) {
    // Example: "a.tar.gz" gives "gz". ".profile", "a." and a name with no dot give no extension.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size() || name == "/") return {};
    return name.substr(dot + 1);
}

// "/" first for an absolute path, then every non-empty component.
std::vector<std::string_view> pathComponents(std::string_view path) {
    // Example: "/a//b/" gives "/", "a", "b", while "a/b" gives only "a", "b". A relative path
    // therefore never matches an absolute one.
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

// The node size rounded up to a multiple of kGrain. The mask only rounds correctly when kGrain is
// a power of two.
constexpr std::size_t kSlotSize =
    (sizeof(FileSystemScannerItem) + FileSystemScannerSlab::kGrain - 1) & ~(FileSystemScannerSlab::kGrain - 1);
static_assert(alignof(FileSystemScannerItem) <= FileSystemScannerSlab::kGrain);

}  // namespace

void* FileSystemScannerItem::operator new(std::size_t size) {
    // Only requests that fit in one slot are served; a larger one throws bad_alloc rather than
    // overrunning the slot.
    if (size > kSlotSize) throw std::bad_alloc();
    return FileSystemScannerSlab::allocate(kSlotSize);
}

// Every slot is returned with the same size it was taken with.
void FileSystemScannerItem::operator delete(void* item) { FileSystemScannerSlab::free(item, kSlotSize); }

std::size_t FileSystemScannerItem::mappedSlabs() { return FileSystemScannerSlab::mapped(); }

void FileSystemScannerItem::release() {
    // Only the release that drops the strong count from 1 to 0 goes on.
    if (strong_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Releasing a tree lets go of its nodes from a list rather than by recursion, so that no
    // depth of tree can exhaust the stack.
    thread_local std::vector<FileSystemScannerItem*>* pending = nullptr;
    // A release is already running on this thread, so this node is queued for that loop instead of
    // being handled here recursively.
    if (pending) {
        pending->push_back(this);
        return;
    }
    std::vector<FileSystemScannerItem*> work{this};
    pending = &work;
    while (!work.empty()) {
        FileSystemScannerItem* item = work.back();
        work.pop_back();
        // dispose drops the child lists, and children whose last strong reference goes with them
        // land in work.
        item->dispose();
        // The node's memory is freed only once its weak count also reaches zero, so weak parent
        // links can still be checked after disposal.
        item->releaseWeak();
    }
    pending = nullptr;
}

void FileSystemScannerItem::releaseWeak() {
    if (weak_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Clears the children, the names and the parent, but leaves size and the kind flags as they were.
void FileSystemScannerItem::dispose() {
    links = {};
    files = {};
    folders = {};
    unknowns = {};
    shortcut = std::string_view();
    pathExtension = std::string_view();
    parent.reset();
}

// Nodes.

FileSystemScannerItem::FileSystemScannerItem(const FileSystemScannerItemPtr& parent, std::string_view name)
    : parent(parent), shortcut(name), pathExtension(extensionOf(name)) {}

FileSystemScannerItemPtr FileSystemScannerItem::make(const FileSystemScannerItemPtr& parent, const std::string& path) {
    FileSystemScannerItemPtr item(new FileSystemScannerItem(parent, std::string_view()));
    item->readEntry(path, path);
    return item;
}

FileSystemScannerItemPtr FileSystemScannerItem::make(const FileSystemScannerItemPtr& parent,
                                                     const foundation::URLPtr& url) {
    FileSystemScannerItemPtr item(new FileSystemScannerItem(parent, std::string_view()));
    // The node is named by the URL's path but read at its file-system path. A null URL gives an
    // unknown node with size 0.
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
    // A node with no live parent keeps the whole path as its name, as in "/Users/a"; a child keeps
    // only its last component, as in "a".
    shortcut = parent.expired() ? std::string_view(path) : last;
    pathExtension = extensionOf(last);
    // The kind and size are read from disk, so a path that cannot be read gives an unknown node.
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
    // A node counts as unknown when either kind flag could not be read, even if a size was read.
    isUnknown = !values->isDirectory.has_value() || !values->isSymbolicLink.has_value();
    isFolder = values->isDirectory.value_or(false);
    isSymbolicLink = values->isSymbolicLink.value_or(false);
}

std::string FileSystemScannerItem::path() const {
    // Held while walking up, so that no parent goes away half-way.
    std::vector<FileSystemScannerItemPtr> chain;
    const FileSystemScannerItem* node = this;
    // The capacity is estimated as every name plus one separator per level, so the string is
    // allocated once.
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
        // No separator is added after a root named "/": root "/", folder "Users", file "a.txt"
        // give "/Users/a.txt".
        if (result != "/") result += '/';
        result += name;
    };
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // The topmost node's name already starts the result, so it is skipped here.
        if (it->get() != node) append((*it)->shortcut.view());
    }
    if (node != this) append(shortcut.view());
    return result;
}

foundation::URLPtr FileSystemScannerItem::url() const { return foundation::URL::fileURLWithPath(path(), isFolder); }

// Compares the lowercased name of each node below the root with the component for an exact match.
// The root's full name is only searched for the component as a substring, in its own case.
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

// Checks the given path against this node's own path component by component, then walks down one
// name at a time, trying folders before files. Links and unknown entries are never matched.
// Example: from "/a", the path "/a/b/c.txt" finds folder b and then file c.txt; "/a" itself
// returns this node.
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

// The sequence starts at this node and uses the mask built from the given kinds.
FileSystemScannerSequence FileSystemScannerItem::iterate(const std::set<FileSystemScannerIterationKind>& kinds) {
    return FileSystemScannerSequence(FileSystemScannerItemPtr(this), iterationMask(kinds));
}
