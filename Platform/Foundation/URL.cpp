/*
 * Builds URL objects from a relative Parts and an optional base, keeping the relative parts, their
 * text and the parts resolved against the base. Text is checked by isValidURLText, split by
 * Parts::parse and resolved by merging paths and removing dot segments. Path edits change only the
 * relative path and rebuild through withRelativePath, which keeps the base. Accessors read the
 * resolved parts and percent-decode where they return plain text. Equality and hash go by the
 * relative text and the base.
 */
#include "Foundation/URL.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "Foundation/Roots.h"

namespace foundation {

QEL_REGISTER_CLASS(URL, "NSObject");

namespace {

// ASCII letters and digits only, whatever the locale.
bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(unsigned char c) { return std::isxdigit(c) != 0; }
// Expects a byte that passed isHex: 'B' lowers to 'b' and gives 11.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (std::tolower(c) - 'a') + 10;
}

// The punctuation each set lets through besides ASCII letters and digits; percentEncode escapes
// every other byte. Query and fragment share one set, as do user and password.
const char* extraAllowed(URLCharacterSet set) {
    switch (set) {
        case URLCharacterSet::PathAllowed: return "!$&'()*+,-./:=@_~";
        case URLCharacterSet::QueryAllowed:
        case URLCharacterSet::FragmentAllowed: return "!$&'()*+,-./:;=?@_~";
        case URLCharacterSet::HostAllowed: return "!$&'()*+,-.:;=[]_~";
        case URLCharacterSet::UserAllowed:
        case URLCharacterSet::PasswordAllowed: return "!$&'()*+,-.;=_~";
    }
    // Reached only for a value that is no enumerator; then only letters and digits pass.
    return "";
}

// Characters a URL string may carry as they are (RFC 3986 unreserved and reserved).
bool isURLCharacter(unsigned char c) {
    // strchr also matches the string's terminating NUL, so without the c != 0 test a NUL byte
    // would count as a URL character.
    return isAlnum(c) || (c != 0 && std::strchr("-._~:/?#[]@!$&'()*+,;=", c) != nullptr);
}

bool isValidURLText(std::string_view text) {
    if (text.empty()) return false;
    int hashes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // A "%" needs two bytes after it: in "a%4" (size 3, i = 1) i + 2 is 3, so the text is
            // refused.
            if (i + 2 >= text.size()) return false;
            if (!isHex(static_cast<unsigned char>(text[i + 1])) || !isHex(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
            continue;
        }
        if (!isURLCharacter(c)) return false;
        // An escaped "%23" is skipped above and does not count as a second "#".
        if (c == '#' && ++hashes > 1) return false;
    }
    return true;
}

// RFC 3986 5.2.4.
std::string removeDotSegments(std::string_view in) {
    // Each turn removes a prefix of input; whole segments, with their leading slash, move to
    // output. "/a/b/../c": "/a" and "/b" move, "/../c" becomes "/c" and cuts output back to "/a",
    // giving "/a/c".
    std::string input(in), output;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) input.erase(0, 3);
        else if (input.rfind("./", 0) == 0) input.erase(0, 2);
        else if (input.rfind("/./", 0) == 0) input.erase(0, 2);
        else if (input == "/.") input = "/";
        else if (input.rfind("/../", 0) == 0 || input == "/..") {
            // A final "/.." leaves "/" so the result still ends at a folder: "/a/.." gives "/".
            input = input == "/.." ? "/" : input.substr(3);
            auto slash = output.find_last_of('/');
            // With no slash in output it is cleared entirely.
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") input.clear();
        else {
            std::size_t start = input[0] == '/' ? 1 : 0;
            std::size_t next = input.find('/', start);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output;
}

// A reference with a scheme keeps all its parts; one with an authority takes only the base's
// scheme. An empty path keeps the base's path, and its query unless the reference has one; a
// relative path joins the base path up to its last slash: base "/a/b" with "c/d" gives "/a/c/d".
// The fragment always comes from the reference.
URL::Parts resolve(const URL::Parts& r, const URL::Parts& base) {
    URL::Parts t;
    if (r.scheme) {
        t = r;
        t.path = removeDotSegments(r.path);
        return t;
    }
    t.scheme = base.scheme;
    if (r.authority) {
        t.authority = r.authority;
        t.path = removeDotSegments(r.path);
        t.query = r.query;
    } else {
        t.authority = base.authority;
        if (r.path.empty()) {
            t.path = base.path;
            t.query = r.query ? r.query : base.query;
        } else {
            if (r.path[0] == '/') t.path = removeDotSegments(r.path);
            else {
                std::string merged;
                if (base.authority && base.path.empty()) merged = "/" + r.path;
                else {
                    auto slash = base.path.find_last_of('/');
                    merged = (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + r.path;
                }
                t.path = removeDotSegments(merged);
            }
            t.query = r.query;
        }
    }
    t.fragment = r.fragment;
    return t;
}

// A bad "%" escape gives the text unchanged instead of failing.
std::string decodedOrRaw(std::string_view s) {
    auto d = percentDecode(s);
    return d ? *d : std::string(s);
}

// The platform path goes through Roots::fileSystemPath before stat; a failing stat counts as "not
// a folder".
bool isDirectoryOnDisk(const std::string& platformPath) {
    struct stat st {};
    return ::stat(Roots::fileSystemPath(platformPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// getcwd fails when the path does not fit in 4096 bytes, and then "/" is used; copying through
// c_str drops the buffer's trailing zeros.
std::string currentDirectory() {
    std::string buf(4096, '\0');
    if (!::getcwd(buf.data(), buf.size())) return "/";
    return std::string(buf.c_str());
}

}  // namespace

std::string percentEncode(std::string_view text, URLCharacterSet allowed) {
    static const char* digits = "0123456789ABCDEF";
    const char* extra = extraAllowed(allowed);
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // The extra sets are ASCII, and c < 0x80 keeps strchr from matching high bytes: a space
        // gives "%20" and "é" (bytes C3 A9) gives "%C3%A9". c != 0 keeps NUL from matching the
        // terminator.
        if (isAlnum(c) || (c != 0 && c < 0x80 && std::strchr(extra, c))) out += static_cast<char>(c);
        else {
            out += '%';
            // High nibble first, in capital hex digits.
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        auto a = static_cast<unsigned char>(text[i + 1]), b = static_cast<unsigned char>(text[i + 2]);
        if (!isHex(a) || !isHex(b)) return std::nullopt;
        // "%2f" gives 2 * 16 + 15 = 47, a "/"; decoding can also yield NUL or bytes that are not
        // valid UTF-8.
        out += static_cast<char>(hexValue(a) * 16 + hexValue(b));
        i += 2;
    }
    return out;
}

std::string URL::Parts::text() const {
    std::string s;
    if (scheme) s += *scheme + ":";
    if (authority) s += "//" + *authority;
    s += path;
    if (query) s += "?" + *query;
    if (fragment) s += "#" + *fragment;
    return s;
}

std::optional<URL::Parts> URL::Parts::parse(std::string_view text) {
    if (!isValidURLText(text)) return std::nullopt;
    Parts p;
    std::string_view rest = text;
    // The fragment is split off first at the first "#", so a "?" after it stays in the fragment.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        p.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        p.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    // A scheme: a letter, then letters, digits, "+", "-", ".", up to the first ":" before any "/".
    if (auto colon = rest.find(':');
        colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        bool ok = true;
        for (std::size_t i = 0; i < colon; ++i) {
            unsigned char c = static_cast<unsigned char>(rest[i]);
            if (!isAlnum(c) && c != '+' && c != '-' && c != '.') ok = false;
        }
        // On failure the colon stays in the path: "a_b:c" has no scheme and path "a_b:c".
        if (ok) {
            p.scheme = std::string(rest.substr(0, colon));
            rest = rest.substr(colon + 1);
        }
    }
    // The authority runs to the next "/" or the end: "//h" gives authority "h" and an empty path.
    if (rest.rfind("//", 0) == 0) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        p.authority = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    p.path = std::string(rest);
    return p;
}

// relativeText_ is taken before resolving; abs_ is resolved against the base's already resolved
// parts, so a chain of bases resolves fully.
URLPtr URL::make(Parts relative, URLPtr base) {
    auto url = std::make_shared<URL>();
    url->relativeText_ = relative.text();
    url->abs_ = base ? resolve(relative, base->abs_) : relative;
    url->rel_ = std::move(relative);
    url->base_ = std::move(base);
    return url;
}

URLPtr URL::fileURLWithPath(const std::string& path, std::optional<bool> isDirectory) {
    std::string p = path.empty() ? std::string(".") : path;
    // p is never empty here, so back() and p[0] are in range; a relative path is probed joined to
    // the current folder.
    bool dir = isDirectory ? *isDirectory
                           : (p.back() == '/' || isDirectoryOnDisk(p[0] == '/' ? p : currentDirectory() + "/" + p));
    std::string encoded = percentEncode(p, URLCharacterSet::PathAllowed);
    // encoded is not empty, as every byte of p gives at least one byte.
    if (dir && encoded.back() != '/') encoded += '/';
    Parts parts;
    if (p[0] == '/') {
        parts.scheme = "file";
        parts.authority = "";
        parts.path = encoded;
        return make(std::move(parts), nullptr);
    }
    parts.path = encoded;
    // The current folder is forced to be a folder, so its trailing slash keeps its last component
    // when the relative path is merged.
    return make(std::move(parts), fileURLWithPath(currentDirectory(), true));
}

URLPtr URL::URLWithString(const std::string& text, URLPtr base) {
    auto parts = Parts::parse(text);
    if (!parts) return nullptr;
    // A text with a scheme drops the base, so baseURL() is null for it.
    return make(std::move(*parts), parts->scheme ? nullptr : std::move(base));
}

URLPtr URL::withRelativePath(std::string encodedPath) const {
    // Scheme, authority, query, fragment and base stay as they are; only the path changes.
    Parts r = rel_;
    r.path = std::move(encodedPath);
    return make(std::move(r), base_);
}

URLPtr URL::URLByAppendingPathComponent(const std::string& component, std::optional<bool> isDirectory) const {
    std::string p = rel_.path;
    // "/a" becomes "/a/", and an empty path after an authority becomes "/" so the component does
    // not join the host.
    if (!p.empty() && p.back() != '/') p += '/';
    else if (p.empty() && rel_.authority) p = "/";
    std::string c = component;
    if (!p.empty())
        while (!c.empty() && c.front() == '/') c.erase(0, 1);
    p += percentEncode(c, URLCharacterSet::PathAllowed);
    bool dir = isDirectory ? *isDirectory : false;
    // The disk is asked only for file URLs when isDirectory is omitted; the probe URL gives the
    // resolved, decoded path.
    if (!isDirectory && !p.empty() && p.back() != '/' && isFileURL()) {
        auto probe = withRelativePath(p);
        dir = isDirectoryOnDisk(probe->path());
    }
    if (dir && (p.empty() || p.back() != '/')) p += '/';
    return withRelativePath(std::move(p));
}

URLPtr URL::URLByAppendingPathExtension(const std::string& extension) const {
    std::string p = rel_.path;
    // size() > 1 keeps the root "/" from counting as a trailing slash.
    bool slash = p.size() > 1 && p.back() == '/';
    if (slash) p.pop_back();
    // With no name to extend, as for "/" or "a//", the same path comes back in a new URL.
    if (p.empty() || p.back() == '/') return withRelativePath(rel_.path);
    p += "." + percentEncode(extension, URLCharacterSet::PathAllowed);
    if (slash) p += '/';
    return withRelativePath(std::move(p));
}

URLPtr URL::URLByDeletingPathExtension() const {
    std::string p = rel_.path;
    bool slash = p.size() > 1 && p.back() == '/';
    if (slash) p.pop_back();
    auto lastSlash = p.find_last_of('/');
    std::size_t nameStart = lastSlash == std::string::npos ? 0 : lastSlash + 1;
    auto dot = p.find_last_of('.');
    // dot > nameStart keeps a leading dot (".profile") and ignores dots in folder names: "/a.b/c"
    // stays unchanged.
    if (dot != std::string::npos && dot > nameStart) p.erase(dot);
    if (slash) p += '/';
    return withRelativePath(std::move(p));
}

URLPtr URL::URLByDeletingLastPathComponent() const {
    // Works on the resolved path and returns a URL without a base.
    std::string p = abs_.path;
    // Root or an empty path cannot lose a component, so "../" is appended instead.
    if (p == "/" || p.empty()) return absoluteURL()->withRelativePath(p.empty() ? "../" : "/../");
    if (p.back() == '/') p.pop_back();
    auto slash = p.find_last_of('/');
    // A path without a slash, such as "a", becomes "./".
    p = slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
    Parts a = abs_;
    a.path = p;
    return make(std::move(a), nullptr);
}

URLPtr URL::absoluteURL() const {
    // Without a base the URL is already absolute and is returned itself, not a copy.
    if (!base_) return std::static_pointer_cast<URL>(std::const_pointer_cast<Object>(shared_from_this()));
    return make(abs_, nullptr);
}

std::string URL::path() const {
    // Decoding turns "%2F" into "/", so the result can split differently from the encoded path.
    std::string p = decodedOrRaw(abs_.path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string URL::fileSystemPath() const { return Roots::fileSystemPath(path()); }

bool URL::holdsNulInPath() const { return path().find('\0') != std::string::npos; }

std::vector<std::string> URL::pathComponents() const {
    std::vector<std::string> out;
    std::string p = path();
    if (p.empty()) return out;
    if (p[0] == '/') out.emplace_back("/");
    std::size_t i = 0;
    // Empty runs between slashes are skipped: "/a//b" gives "/", "a", "b".
    while (i < p.size()) {
        auto next = p.find('/', i);
        if (next == std::string::npos) next = p.size();
        if (next > i) out.push_back(p.substr(i, next - i));
        i = next + 1;
    }
    return out;
}

std::string URL::lastPathComponent() const {
    auto c = pathComponents();
    return c.empty() ? std::string() : c.back();
}

std::string URL::pathExtension() const {
    std::string name = lastPathComponent();
    auto dot = name.find_last_of('.');
    // The name "/" comes from the root path and has no extension.
    if (dot == std::string::npos || dot == 0 || name == "/") return "";
    return name.substr(dot + 1);
}

bool URL::hasDirectoryPath() const { return !abs_.path.empty() && abs_.path.back() == '/'; }

bool URL::isFileURL() const {
    if (!abs_.scheme) return false;
    std::string s = *abs_.scheme;
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s == "file";
}

std::string URL::absoluteString() const { return abs_.text(); }
std::optional<std::string> URL::scheme() const { return abs_.scheme; }

std::optional<std::string> URL::host() const {
    if (!abs_.authority) return std::nullopt;
    std::string a = *abs_.authority;
    // User info ends at the last "@"; a bracketed host is returned without brackets and undecoded:
    // "u@[::1]:80" gives "::1".
    if (auto at = a.find_last_of('@'); at != std::string::npos) a = a.substr(at + 1);
    if (!a.empty() && a[0] == '[') {
        auto close = a.find(']');
        return a.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    if (auto colon = a.find(':'); colon != std::string::npos) a = a.substr(0, colon);
    return decodedOrRaw(a);
}

std::optional<int> URL::port() const {
    if (!abs_.authority) return std::nullopt;
    std::string a = *abs_.authority;
    if (auto at = a.find_last_of('@'); at != std::string::npos) a = a.substr(at + 1);
    auto close = a.find(']');
    // The colon is searched after "]" so IPv6 colons are not taken for the port; "h:" has no port.
    auto colon = a.find(':', close == std::string::npos ? 0 : close);
    if (colon == std::string::npos || colon + 1 >= a.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = colon + 1; i < a.size(); ++i) {
        // Checking v before each multiply stops long digit runs from overflowing int.
        if (!std::isdigit(static_cast<unsigned char>(a[i])) || v > 65535) return std::nullopt;
        v = v * 10 + (a[i] - '0');
    }
    return v;
}

std::optional<std::string> URL::query() const { return abs_.query; }
std::optional<std::string> URL::fragment() const { return abs_.fragment; }
std::string URL::percentEncodedPath() const { return abs_.path; }

bool URL::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const URL*>(&other);
    if (!o || o->relativeText_ != relativeText_) return false;
    if (!base_ || !o->base_) return !base_ && !o->base_;
    return base_->isEqual(*o->base_);
}

// Only the relative text is hashed, which equal URLs always share.
std::size_t URL::hash() const { return std::hash<std::string>{}(relativeText_); }

std::string URL::description() const {
    if (!base_) return relativeText_;
    // Bases nest, so each further base adds another " -- " and its text.
    return relativeText_ + " -- " + base_->description();
}

}  // namespace foundation
