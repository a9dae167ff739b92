/*
 * Reads a small property-list dictionary into a map of texts, bytes and lists of texts, and writes
 * one back as XML. Reading goes openInputFile, then readAll, then parse. The descriptor is checked
 * with fstat before any byte is read, and parse sees only the bytes readAll returned. keys_
 * records every key seen, even one whose value kind is dropped, so contains() can tell a key of
 * the wrong kind from a missing one. writeToFile builds a fresh tree from values_ and replaces the
 * target by renaming a temporary over it.
 */
#include "Security/KeyValueFile.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "Foundation/PropertyList.h"
#include "Security/SecurityError.h"

namespace security {

using foundation::ErrorPtr;
using foundation::Result;

// std::get_if gives null when the key holds another alternative, so a key of the wrong kind reads
// as missing. The pointer is valid only until that key is set again.
const std::string* KeyValueFile::text(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : std::get_if<std::string>(&it->second);
}

const std::vector<std::uint8_t>* KeyValueFile::bytes(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : std::get_if<std::vector<std::uint8_t>>(&it->second);
}

const KeyValueFile::Texts* KeyValueFile::texts(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : std::get_if<Texts>(&it->second);
}

namespace {

// The texts of an array, or none when any element is not a text.
std::optional<KeyValueFile::Texts> textsOf(plist_t array) {
    KeyValueFile::Texts out;
    uint32_t count = plist_array_get_size(array);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(array, i);
        // A single non-text element rejects the whole list. parse then stores nothing for the key,
        // though contains() still reports it.
        if (plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
        uint64_t length = 0;
        const char* p = plist_get_string_ptr(item, &length);
        // The length from the plist keeps texts with embedded NULs whole; a null pointer becomes
        // an empty text.
        out.emplace_back(p ? p : "", p ? length : 0);
    }
    return out;
}

}  // namespace

Result<KeyValueFile> KeyValueFile::parse(const std::vector<std::uint8_t>& bytes) {
    std::string why;
    foundation::PropertyListNode owner =
        foundation::PropertyList::parse(bytes.data(), bytes.size(), {kMaxKeyValueFileSize, 4096, 16}, why);
    if (!owner) return makeError(SecurityErrorCode::FileMalformed, "not a sound property list (" + why + ")");
    // owner keeps the tree alive and root only borrows from it. Every node pointer below dies with
    // owner when parse returns, which is why texts and bytes are copied out.
    plist_t root = static_cast<plist_t>(owner.get());
    if (plist_get_node_type(root) != PLIST_DICT)
        return makeError(SecurityErrorCode::FileMalformed, "not a property list dictionary");
    KeyValueFile file;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
        char* key = nullptr;
        plist_t node = nullptr;
        plist_dict_next_item(root, it, &key, &node);
        // A null key marks the end of the dictionary.
        if (!key) break;
        std::string name(key);
        // The key comes back as a heap copy, so it is freed once it has been copied into `name`.
        free(key);
        // Recorded before the value's kind is checked, so a number or a nested dictionary still
        // counts for contains().
        file.keys_.insert(name);
        uint64_t length = 0;
        if (plist_get_node_type(node) == PLIST_STRING) {
            const char* p = plist_get_string_ptr(node, &length);
            file.setText(name, std::string(p ? p : "", p ? length : 0));
        } else if (plist_get_node_type(node) == PLIST_DATA) {
            const char* p = plist_get_data_ptr(node, &length);
            auto* u = reinterpret_cast<const std::uint8_t*>(p);
            // With a null pointer the range is u to u, which is empty, so nothing is read through
            // it.
            file.setBytes(name, std::vector<std::uint8_t>(u, u + (p ? length : 0)));
        } else if (plist_get_node_type(node) == PLIST_ARRAY) {
            if (auto list = textsOf(node)) file.setTexts(name, std::move(*list));
        }
    }
    // The iterator was allocated by plist_dict_new_iter and is released here with free.
    free(it);
    return file;
}

// Appends chunks of up to 64 KiB until end of file, retrying a read cut short by a signal. The
// limit is checked after each append, so up to one chunk past it is held before the refusal.
// Example: with a limit of 65536 and a 65537-byte file, a full first read leaves 65536 bytes,
// which passes; a second read of 1 byte makes 65537, which is refused.
Result<std::vector<std::uint8_t>> readAll(int fd, const std::string& path, std::size_t limit) {
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return foundation::Error::fileError(errno, path, false);
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
        if (out.size() > limit) return makeError(SecurityErrorCode::FileMalformed, path + " is too large");
    }
    return out;
}

Result<int> openInputFile(const std::string& path, std::size_t limit, struct stat& info) {
    // O_NOFOLLOW makes a final symbolic link fail with ELOOP. O_NONBLOCK keeps a FIFO or device
    // from blocking the open before fstat can refuse it. O_NOCTTY keeps a terminal from becoming
    // the controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP) return makeError(SecurityErrorCode::FileUnsafe, path + " is a symbolic link");
        if (errno == EMFILE || errno == ENFILE)
            return makeError(SecurityErrorCode::OutOfResources,
                             "cannot open " + path + ": out of file descriptors (" + std::strerror(errno) + ")");
        return foundation::Error::fileError(errno, path, false);
    }
    foundation::ErrorPtr problem;
    // fstat works on the descriptor, not the path, so the checks describe the very file that will
    // be read even if the path is replaced afterwards.
    if (::fstat(fd, &info) != 0) problem = foundation::Error::fileError(errno, path, false);
    else if (!S_ISREG(info.st_mode))
        problem = makeError(SecurityErrorCode::FileUnsafe, path + " is not a regular file");
    else if (static_cast<std::uint64_t>(info.st_size) > limit)
        problem = makeError(SecurityErrorCode::FileMalformed, path + " is too large (" + std::to_string(info.st_size) +
                                                                  " bytes, at most " + std::to_string(limit) + ")");
    // On any refusal the descriptor is closed here, so the caller owns a descriptor only on
    // success.
    if (problem) {
        ::close(fd);
        return problem;
    }
    return fd;
}

Result<KeyValueFile> KeyValueFile::readFromFile(const std::string& path) {
    struct stat info {};
    auto fd = openInputFile(path, kMaxKeyValueFileSize, info);
    if (!fd) return fd.error();
    auto bytes = readAll(fd.value(), path, kMaxKeyValueFileSize);
    ::close(fd.value());
    if (!bytes) return bytes.error();
    return parse(bytes.value());
}

ErrorPtr KeyValueFile::writeToFile(const std::string& path, unsigned mode) const {
    plist_t root = plist_new_dict();
    for (const auto& [key, value] : values_) {
        if (auto* s = std::get_if<std::string>(&value)) {
            plist_dict_set_item(root, key.c_str(), plist_new_string(s->c_str()));
        } else if (auto* list = std::get_if<Texts>(&value)) {
            plist_t array = plist_new_array();
            for (const auto& item : *list) plist_array_append_item(array, plist_new_string(item.c_str()));
            plist_dict_set_item(root, key.c_str(), array);
        } else {
            // Neither a text nor a list reaches this branch, so the bytes alternative is the only
            // one left and std::get cannot throw.
            const auto& b = std::get<std::vector<std::uint8_t>>(value);
            plist_dict_set_item(root, key.c_str(), plist_new_data(reinterpret_cast<const char*>(b.data()), b.size()));
        }
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    std::string text(xml ? xml : "", xml ? length : 0);
    plist_to_xml_free(xml);

    // The pid suffix keeps two processes writing the same path from sharing a temporary. Keeping
    // it beside the target keeps the rename within one filesystem, where it replaces the target in
    // one step.
    std::string temporary = path + ".tmp." + std::to_string(::getpid());
    // O_NOFOLLOW refuses to write through a symbolic link left at the temporary's name.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return foundation::Error::fileError(errno, temporary, true);
    // open applies `mode` through the umask and only when it creates the file; fchmod sets it
    // exactly, also on a leftover temporary.
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero or an error ends the loop, and errno from that write is kept for the report.
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // errno is saved before close can change it. A failed close replaces it only when the writes
    // had succeeded.
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    // The rename happens only when every write and the close succeeded, so a partial temporary
    // never replaces the target.
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return foundation::Error::fileError(savedErrno, path, true);
    }
    return nullptr;
}

}  // namespace security
