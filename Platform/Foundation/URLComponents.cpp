/*
 * Holds a URL's pieces in their percent-encoded form and converts between them and whole URL
 * strings. fromString parses the text through URL, and fromURL splits the authority into user,
 * host and port. Setters encode decoded text for their piece and getters decode it again, so
 * callers deal only in plain text. The query can also be read and written as name/value items.
 * string() joins the stored encoded pieces and refuses combinations that would not read back the
 * same way, and url() parses that text again.
 */
#include "Foundation/URLComponents.h"

namespace foundation {

namespace {
// When percentDecode yields none, the stored text is returned as it is, so a getter still gives an
// answer.
std::string decoded(const std::string& s) {
    auto d = percentDecode(s);
    return d ? *d : s;
}
// Query names lose "&" and "=", values "&", so the items read back as they were set.
std::string encodeQueryPart(const std::string& s, bool name) {
    // Any '&' left by the general encoding is escaped, and so is any '=' in a name, because
    // queryItems splits on them. For example, a name "a=b" is written as "a%3Db" and reads back as
    // one name, not as name "a" with value "b".
    std::string e = percentEncode(s, URLCharacterSet::QueryAllowed), out;
    for (char c : e) {
        if (c == '&') out += "%26";
        else if (name && c == '=') out += "%3D";
        else out += c;
    }
    return out;
}
}  // namespace

std::optional<URLComponents> URLComponents::fromString(const std::string& text) {
    auto url = URL::URLWithString(text);
    if (!url) return std::nullopt;
    return fromURL(*url);
}

URLComponents URLComponents::fromURL(const URL& url) {
    URLComponents c;
    const auto& p = url.parts();
    c.scheme_ = p.scheme;
    if (p.authority) {
        std::string a = *p.authority;
        // The last '@' ends the user info, so "a@b@host" gives user "a@b" and host "host".
        if (auto at = a.find_last_of('@'); at != std::string::npos) {
            c.user_ = a.substr(0, at);
            a = a.substr(at + 1);
        }
        // The port colon is searched for only from the ']' on, so the colons inside a bracketed
        // host such as "[::1]:8080" are not taken for it.
        auto close = a.find(']');
        auto colon = a.find(':', close == std::string::npos ? 0 : close);
        if (colon != std::string::npos) {
            // The port number comes from URL::port(), not from parsing the text after the colon,
            // and the host keeps only the text before it, still encoded.
            c.port_ = url.port();
            a = a.substr(0, colon);
        }
        c.host_ = a;
    }
    // Path, query and fragment are kept exactly as encoded in the URL text.
    c.path_ = p.path;
    c.query_ = p.query;
    c.fragment_ = p.fragment;
    return c;
}

std::optional<std::string> URLComponents::host() const {
    if (!host_) return std::nullopt;
    return decoded(*host_);
}

void URLComponents::setHost(const std::optional<std::string>& host) {
    host_ = host ? std::optional<std::string>(percentEncode(*host, URLCharacterSet::HostAllowed)) : std::nullopt;
}

std::string URLComponents::path() const { return decoded(path_); }
void URLComponents::setPath(const std::string& path) { path_ = percentEncode(path, URLCharacterSet::PathAllowed); }

std::optional<std::string> URLComponents::query() const {
    if (!query_) return std::nullopt;
    return decoded(*query_);
}

std::optional<std::string> URLComponents::fragment() const {
    if (!fragment_) return std::nullopt;
    return decoded(*fragment_);
}

void URLComponents::setFragment(const std::optional<std::string>& fragment) {
    fragment_ = fragment ? std::optional<std::string>(percentEncode(*fragment, URLCharacterSet::FragmentAllowed))
                         : std::nullopt;
}

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const {
    if (!query_) return std::nullopt;
    std::vector<URLQueryItem> items;
    // A bare "?" gives an empty list, not one item with an empty name.
    if (query_->empty()) return items;
    std::size_t start = 0;
    // There is one item per '&'-separated part, so "a=1&&b" gives three items, the middle one with
    // an empty name and no value. "b" gets no value, while "b=" would get an empty one.
    while (start <= query_->size()) {
        auto amp = query_->find('&', start);
        std::string part = query_->substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        // Only the first '=' splits, so "k=a=b" gives name "k" and value "a=b".
        auto eq = part.find('=');
        if (eq == std::string::npos) items.push_back({decoded(part), std::nullopt});
        else items.push_back({decoded(part.substr(0, eq)), decoded(part.substr(eq + 1))});
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return items;
}

void URLComponents::setQueryItems(const std::optional<std::vector<URLQueryItem>>& items) {
    if (!items) {
        query_.reset();
        return;
    }
    std::string q;
    for (std::size_t i = 0; i < items->size(); ++i) {
        // An item without a value is written without '=', so it reads back with no value rather
        // than an empty one.
        if (i) q += '&';
        q += encodeQueryPart((*items)[i].name, true);
        if ((*items)[i].value) q += "=" + encodeQueryPart(*(*items)[i].value, false);
    }
    query_ = q;
}

std::optional<std::string> URLComponents::string() const {
    // A host, user or port means an authority, which is written after "//".
    bool authority = host_ || user_ || port_;
    // With an authority, a non-empty path must start with '/', or it would run into the host or
    // port text.
    if (authority && !path_.empty() && path_[0] != '/') return std::nullopt;
    // Without an authority, a path starting with "//" would read back as an authority, so it is
    // refused as well.
    if (!authority && path_.rfind("//", 0) == 0) return std::nullopt;
    std::string s;
    if (scheme_) s += *scheme_ + ":";
    if (authority) {
        s += "//";
        if (user_) s += *user_ + "@";
        if (host_) s += *host_;
        if (port_) s += ":" + std::to_string(*port_);
    }
    // The pieces are joined in their stored encoded form; nothing is decoded here.
    s += path_;
    if (query_) s += "?" + *query_;
    if (fragment_) s += "#" + *fragment_;
    return s;
}

URLPtr URLComponents::url() const {
    auto s = string();
    if (!s) return nullptr;
    // The text is parsed again, so the result is null when string() refuses the pieces or URL
    // rejects the text.
    return URL::URLWithString(*s);
}

}  // namespace foundation
