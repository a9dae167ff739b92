#pragma once
// The nodes below a start node whose kinds are in a mask, as a range that can be walked any
// number of times (each walk starts a fresh deep iterator) and used with std::views.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

#include "FileSystemScannerDeepIterator.h"

class FileSystemScannerSequence {
public:
    FileSystemScannerSequence() = default;
    FileSystemScannerSequence(FileSystemScannerItemPtr item, std::int64_t kind) : kind(kind), item(std::move(item)) {}

    FileSystemScannerDeepIterator makeIterator() const { return FileSystemScannerDeepIterator(item, kind); }

    class Iterator {
    public:
        using value_type = FileSystemScannerItemPtr;
        using difference_type = std::ptrdiff_t;
        using iterator_concept = std::input_iterator_tag;

        Iterator() = default;
        explicit Iterator(std::shared_ptr<FileSystemScannerDeepIterator> walk) : walk_(std::move(walk)) { ++*this; }
        const FileSystemScannerItemPtr& operator*() const { return value_; }
        Iterator& operator++() {
            value_ = walk_ ? walk_->next() : nullptr;
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const Iterator& it, std::default_sentinel_t) { return !it.value_; }

    private:
        std::shared_ptr<FileSystemScannerDeepIterator> walk_;
        FileSystemScannerItemPtr value_;
    };

    Iterator begin() const { return Iterator(std::make_shared<FileSystemScannerDeepIterator>(item, kind)); }
    std::default_sentinel_t end() const { return {}; }

    std::int64_t kind = 0;
    FileSystemScannerItemPtr item;
};
