#pragma once
// A small property-list file of texts and bytes (signatures, requirements), read from an open
// descriptor so callers can check the file they actually read.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "Foundation/Error.h"

namespace security {

class KeyValueFile {
public:
    using Value = std::variant<std::string, std::vector<std::uint8_t>>;

    void setText(const std::string& key, std::string value) { values_[key] = std::move(value); }
    void setBytes(const std::string& key, std::vector<std::uint8_t> value) { values_[key] = std::move(value); }
    // None when the key is missing or of the other kind.
    const std::string* text(const std::string& key) const;
    const std::vector<std::uint8_t>* bytes(const std::string& key) const;

    // Any property-list format; the root must be a dictionary. Other value kinds are skipped.
    static foundation::Result<KeyValueFile> parse(const std::vector<std::uint8_t>& bytes);
    static foundation::Result<KeyValueFile> readFromFile(const std::string& path);
    // XML; replaces the file through a temporary beside it.
    foundation::ErrorPtr writeToFile(const std::string& path, unsigned mode = 0644) const;

private:
    std::map<std::string, Value> values_;
};

// Reads the whole of an open file (at most `limit` bytes; larger is an error).
foundation::Result<std::vector<std::uint8_t>> readAll(int fd, const std::string& path,
                                                      std::size_t limit = 1 << 20);

}  // namespace security
