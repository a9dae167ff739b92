#include "FileSystemScannerItem.h"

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

std::uint16_t extensionLength(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size() || name == "/") return 0;
    return static_cast<std::uint16_t>(name.size() - dot - 1);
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

}  // namespace

FileSystemScannerItemList::FileSystemScannerItemList(std::size_t count) {
    if (count == 0) return;
    static_assert(sizeof(Block) % alignof(FileSystemScannerItemPtr) == 0);
    void* memory = ::operator new(sizeof(Block) + count * sizeof(FileSystemScannerItemPtr));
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
    std::destroy_n(reinterpret_cast<FileSystemScannerItemPtr*>(block + 1), block->size);
    block->~Block();
    ::operator delete(block);
}

FileSystemScannerItem::FileSystemScannerItem(const FileSystemScannerItemPtr& parent, const std::string& path)
    : parent(parent) {
    readEntry(path, path);
}

FileSystemScannerItem::FileSystemScannerItem(const FileSystemScannerItemPtr& parent, const foundation::URLPtr& url)
    : parent(parent) {
    if (url) readEntry(url->path(), url->fileSystemPath());
    else assignValues(nullptr);
}

void FileSystemScannerItem::readEntry(const std::string& path, const std::string& fileSystemPath) {
    std::string_view last = lastComponent(path);
    shortcut = parent.expired() ? path : std::string(last);
    extensionLength_ = extensionLength(last);
    auto values = foundation::DirectoryListing::resourceValues(fileSystemPath, resourceKeysSet);
    assignValues(values ? &*values : nullptr);
}

FileSystemScannerItem::FileSystemScannerItem(const FileSystemScannerItemPtr& parent, std::string_view name,
                                             const foundation::URLResourceValues* values)
    : parent(parent), shortcut(name), extensionLength_(extensionLength(name)) {
    assignValues(values);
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

std::string FileSystemScannerItem::pathExtension() const {
    return shortcut.substr(shortcut.size() - std::min<std::size_t>(extensionLength_, shortcut.size()));
}

std::string FileSystemScannerItem::path() const {
    // Held while walking up, so that no parent goes away half-way.
    std::vector<std::shared_ptr<const FileSystemScannerItem>> chain;
    const FileSystemScannerItem* node = this;
    std::size_t length = shortcut.size();
    while (auto up = node->parent.lock()) {
        length += up->shortcut.size() + 1;
        chain.push_back(up);
        node = up.get();
    }
    std::string result;
    result.reserve(length);
    result = node->shortcut;
    auto append = [&](const std::string& name) {
        if (result != "/") result += '/';
        result += name;
    };
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it->get() != node) append((*it)->shortcut);
    }
    if (node != this) append(shortcut);
    return result;
}

foundation::URLPtr FileSystemScannerItem::url() const {
    return foundation::URL::fileURLWithPath(path(), isFolder);
}

bool FileSystemScannerItem::containsPathComponent(const std::string& component) const {
    std::shared_ptr<const FileSystemScannerItem> hold;
    const FileSystemScannerItem* node = this;
    while (auto up = node->parent.lock()) {
        if (foundation::lowercased(node->shortcut) == component) return true;
        hold = up;
        node = up.get();
    }
    return !component.empty() && node->shortcut.find(component) != std::string::npos;
}

FileSystemScannerItemPtr FileSystemScannerItem::locate(const std::string& path) {
    std::string own = this->path();
    auto mine = pathComponents(own);
    auto wanted = pathComponents(path);
    if (wanted.size() == mine.size()) return shared_from_this();
    if (wanted.size() < mine.size()) return nullptr;
    FileSystemScannerItemPtr current = shared_from_this();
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
    return FileSystemScannerSequence(shared_from_this(), iterationMask(kinds));
}
