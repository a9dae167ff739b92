/*
 * Keeps a text in 16 bytes. Up to 15 bytes sit inline with the length in the tag byte. Longer
 * texts go to a FileSystemScannerSlab block, stored as a pointer and a 32-bit length with kHeap as
 * the tag. For example, "report.txt" stays inline with tag 10.
 */
#include "FileSystemScannerText.h"

#include <cstdint>
#include <cstring>

#include "FileSystemScannerSlab.h"

// Texts.

FileSystemScannerText& FileSystemScannerText::operator=(const FileSystemScannerText& other) {
    if (this != &other) *this = other.view();
    return *this;
}

FileSystemScannerText& FileSystemScannerText::operator=(std::string_view text) {
    // `text` may lie inside this text: take it over before letting go.
    FileSystemScannerText copy(text);
    release();
    // The raw bytes move as they are, pointer included. Clearing the copy's tag afterwards stops
    // its destructor from freeing the block this text now owns.
    std::memcpy(bytes_, copy.bytes_, sizeof bytes_);
    copy.bytes_[kTag] = 0;
    return *this;
}

void FileSystemScannerText::set(std::string_view text) {
    // kHeap is 128, beyond any inline length, so the tag alone tells the two layouts apart.
    if (text.size() <= kTag) {
        if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
        bytes_[kTag] = static_cast<char>(text.size());
        return;
    }
    char* data = static_cast<char*>(FileSystemScannerSlab::allocate(text.size()));
    std::memcpy(data, text.data(), text.size());
    auto length = static_cast<std::uint32_t>(text.size());
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + 8, &length, sizeof length);
    bytes_[kTag] = static_cast<char>(kHeap);
}

void FileSystemScannerText::release() {
    if (!onHeap()) return;
    char* data = nullptr;
    std::uint32_t length = 0;
    std::memcpy(&data, bytes_, sizeof data);
    std::memcpy(&length, bytes_ + 8, sizeof length);
    // The length passed back is the one allocated, so free takes the same slab or heap path that
    // allocate did.
    FileSystemScannerSlab::free(data, length);
    bytes_[kTag] = 0;
}

std::string_view FileSystemScannerText::view() const {
    if (!onHeap()) return std::string_view(bytes_, static_cast<unsigned char>(bytes_[kTag]));
    const char* data = nullptr;
    std::uint32_t length = 0;
    std::memcpy(&data, bytes_, sizeof data);
    std::memcpy(&length, bytes_ + 8, sizeof length);
    return std::string_view(data, length);
}
