#pragma once
// URLs as the platform has them: a relative text with an optional base URL, file URLs made from
// paths (percent-encoded, folders with a trailing slash), path-component editing, and the
// platform's rule for URL strings: only the characters a URL may hold, "%" only as "%HH".
// Paths are in the platform's form; fileSystemPath() gives the real path on disk (Roots.h).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Object.h"

namespace foundation {

enum class URLCharacterSet { PathAllowed, QueryAllowed, FragmentAllowed, HostAllowed, UserAllowed, PasswordAllowed };

// Percent-encodes every byte outside the set (non-ASCII bytes always).
std::string percentEncode(std::string_view text, URLCharacterSet allowed);
// Decodes "%HH"; none when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

class URL;
using URLPtr = std::shared_ptr<URL>;

class URL : public Object {
    QEL_OBJECT_CLASS("NSURL")
public:
    // A file URL for a path. A relative path is taken against the current folder (as base URL).
    // Without isDirectory the file system decides whether it is a folder (a trailing slash also
    // makes one).
    static URLPtr fileURLWithPath(const std::string& path, std::optional<bool> isDirectory = std::nullopt);
    // Parses a URL string, optionally relative to base; none when the text is not a valid URL
    // string (a blank, a quote, non-ASCII, a bad "%" escape, two "#", an empty text).
    static URLPtr URLWithString(const std::string& text, URLPtr base = nullptr);

    URLPtr URLByAppendingPathComponent(const std::string& component,
                                       std::optional<bool> isDirectory = std::nullopt) const;
    URLPtr URLByAppendingPathExtension(const std::string& extension) const;
    URLPtr URLByDeletingPathExtension() const;
    URLPtr URLByDeletingLastPathComponent() const;
    URLPtr absoluteURL() const;

    // The decoded path without a trailing slash ("/" stays "/"). A "%00" decodes to a NUL byte,
    // which stays in the text (see holdsNulInPath()).
    std::string path() const;
    // The real path on disk of a file URL's path. For a path holding a NUL it is a path that
    // every system call refuses (Roots::fileSystemPath), never the part before the NUL.
    std::string fileSystemPath() const;
    // True when the decoded path holds a NUL byte: such a URL names no file.
    bool holdsNulInPath() const;
    std::vector<std::string> pathComponents() const;  // "/a/b" -> "/", "a", "b"
    std::string lastPathComponent() const;  // "" when there is none
    std::string pathExtension() const;  // "" for none or a leading-dot name
    bool hasDirectoryPath() const;
    bool isFileURL() const;

    std::string absoluteString() const;
    const std::string& relativeString() const { return relativeText_; }
    const URLPtr& baseURL() const { return base_; }
    std::optional<std::string> scheme() const;
    std::optional<std::string> host() const;
    std::optional<int> port() const;
    std::optional<std::string> query() const;  // percent-encoded, without "?"
    std::optional<std::string> fragment() const;  // percent-encoded, without "#"
    std::string percentEncodedPath() const;

    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;
    // The absolute text; with a base, "relative -- base".
    std::string description() const override;

    // The pieces of a URL text (RFC 3986 syntax).
    struct Parts {
        std::optional<std::string> scheme;
        std::optional<std::string> authority;
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
        std::string text() const;
        static std::optional<Parts> parse(std::string_view text);
    };
    const Parts& parts() const { return abs_; }

    URL() = default;

private:
    static URLPtr make(Parts relative, URLPtr base);
    URLPtr withRelativePath(std::string encodedPath) const;

    std::string relativeText_;
    Parts rel_;
    Parts abs_;
    URLPtr base_;
};

}  // namespace foundation
