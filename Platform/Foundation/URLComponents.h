#pragma once
// Building and taking apart URLs piece by piece. Setters take decoded texts and encode them as
// the platform does; getters give decoded texts.

#include <optional>
#include <string>
#include <vector>

#include "Foundation/URL.h"

namespace foundation {

struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const URLQueryItem&) const = default;
};

class URLComponents {
public:
    URLComponents() = default;
    // None when the text is not a valid URL string.
    static std::optional<URLComponents> fromString(const std::string& text);
    static URLComponents fromURL(const URL& url);

    std::optional<std::string> scheme() const { return scheme_; }
    void setScheme(std::optional<std::string> scheme) { scheme_ = std::move(scheme); }
    std::optional<std::string> host() const;
    void setHost(const std::optional<std::string>& host);
    std::optional<int> port() const { return port_; }
    void setPort(std::optional<int> port) { port_ = port; }
    std::string path() const;
    void setPath(const std::string& path);
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;
    void setFragment(const std::optional<std::string>& fragment);

    // Names and values decoded; none when the URL has no query.
    std::optional<std::vector<URLQueryItem>> queryItems() const;
    // None removes the query; an empty list leaves an empty one ("?").
    void setQueryItems(const std::optional<std::vector<URLQueryItem>>& items);

    const std::optional<std::string>& percentEncodedQuery() const { return query_; }
    void setPercentEncodedQuery(std::optional<std::string> q) { query_ = std::move(q); }
    const std::string& percentEncodedPath() const { return path_; }

    // The text; none when the pieces do not make a URL (a path without "/" after a host).
    std::optional<std::string> string() const;
    URLPtr url() const;

private:
    std::optional<std::string> scheme_, user_, host_, query_, fragment_;
    std::optional<int> port_;
    std::string path_;
};

}  // namespace foundation
