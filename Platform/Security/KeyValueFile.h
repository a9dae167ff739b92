#pragma once
// A small property-list file of texts and bytes (signatures, requirements), read from an open
// descriptor so callers can check the file they actually read.

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Foundation/Error.h"

namespace security {

// Signatures and requirements are a few hundred bytes; anything far larger is not one.
inline constexpr std::size_t kMaxKeyValueFileSize = 64 * 1024;

class KeyValueFile {
public:
    using Texts = std::vector<std::string>;
    using Value = std::variant<std::string, std::vector<std::uint8_t>, Texts>;

    void setText(const std::string& key, std::string value) { set(key, std::move(value)); }
    void setBytes(const std::string& key, std::vector<std::uint8_t> value) { set(key, std::move(value)); }
    void setTexts(const std::string& key, Texts value) { set(key, std::move(value)); }
    // None when the key is missing or of another kind.
    const std::string* text(const std::string& key) const;
    const std::vector<std::uint8_t>* bytes(const std::string& key) const;
    const Texts* texts(const std::string& key) const;
    // Whether the file holds the key at all, of whatever kind.
    bool contains(const std::string& key) const { return keys_.count(key) != 0; }

    // Binary or XML, through the bounded property-list reader; the root must be a dictionary.
    // Texts, data and lists of texts are kept; other value kinds only count for contains().
    static foundation::Result<KeyValueFile> parse(const std::vector<std::uint8_t>& bytes);
    // Read as outside input: see openInputFile; at most kMaxKeyValueFileSize bytes.
    static foundation::Result<KeyValueFile> readFromFile(const std::string& path);
    // XML; replaces the file through a temporary beside it.
    [[nodiscard]] foundation::ErrorPtr writeToFile(const std::string& path, unsigned mode = 0644) const;

private:
    void set(const std::string& key, Value value) {
        keys_.insert(key);
        values_[key] = std::move(value);
    }

    std::map<std::string, Value> values_;
    std::set<std::string> keys_;
};

// Opens a file that someone else may have put there, for reading: the last step is not followed
// when it is a link, a FIFO or device does not make the open wait, and anything but a regular file
// of at most `limit` bytes is refused. Fills `info` from the open file. The caller closes the result.
foundation::Result<int> openInputFile(const std::string& path, std::size_t limit, struct stat& info);

// Reads the whole of an open file (at most `limit` bytes; larger is an error).
foundation::Result<std::vector<std::uint8_t>> readAll(int fd, const std::string& path, std::size_t limit = 1 << 20);

}  // namespace security
