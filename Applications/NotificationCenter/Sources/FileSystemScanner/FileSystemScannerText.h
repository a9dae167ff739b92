#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

// A text of a node: up to 15 bytes inside, longer ones on the heap.
class FileSystemScannerText {
public:
    FileSystemScannerText() { bytes_[kTag] = 0; }
    FileSystemScannerText(std::string_view text) { set(text); }
    FileSystemScannerText(const char* text) { set(text); }
    FileSystemScannerText(const std::string& text) { set(text); }
    FileSystemScannerText(const FileSystemScannerText& other) { set(other.view()); }
    FileSystemScannerText& operator=(const FileSystemScannerText& other);
    FileSystemScannerText& operator=(std::string_view text);
    FileSystemScannerText& operator=(const std::string& text) { return *this = std::string_view(text); }
    FileSystemScannerText& operator=(const char* text) { return *this = std::string_view(text); }
    ~FileSystemScannerText() { release(); }

    std::string_view view() const;
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }
    operator std::string() const { return str(); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }
    friend bool operator==(const FileSystemScannerText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const FileSystemScannerText& a, const FileSystemScannerText& b) {
        return a.view() == b.view();
    }
    friend bool operator==(const FileSystemScannerText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const FileSystemScannerText& a, const char* b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const FileSystemScannerText& t) { return out << t.view(); }

private:
    static constexpr std::size_t kTag = 15;
    static constexpr unsigned char kHeap = 0x80;
    void set(std::string_view text);
    void release();
    bool onHeap() const { return static_cast<unsigned char>(bytes_[kTag]) == kHeap; }
    // Inside: the bytes, then the length in the last byte. On the heap: the pointer, the
    // length as 32 bits, and kHeap in the last byte.
    alignas(8) char bytes_[16];
};
