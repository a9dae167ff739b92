/*
 * Declares a configuration class with no state of its own and a view that stores the last page and
 * base URL given to loadHTMLString, both optionals that stay empty until the first load. Each
 * class is built through a factory that returns a shared pointer, and the view keeps the
 * configuration it was created with.
 */
#pragma once
// A web view that keeps the HTML it was given; a renderer draws it.

#include <memory>
#include <optional>
#include <string>

#include "AppKit/View.h"
#include "Foundation/Object.h"

namespace webkit {

class WebViewConfiguration : public foundation::Object {
    QEL_OBJECT_CLASS("WKWebViewConfiguration")
public:
    static std::shared_ptr<WebViewConfiguration> make() { return std::make_shared<WebViewConfiguration>(); }
};

class WebView : public appkit::View {
    QEL_OBJECT_CLASS("WKWebView")
public:
    // A default-made view has no configuration, so configuration() then returns an empty pointer.
    WebView() = default;
    WebView(const appkit::Rect& frame, std::shared_ptr<WebViewConfiguration> configuration)
        : appkit::View(frame), configuration_(std::move(configuration)) {}
    static std::shared_ptr<WebView> initWithFrame(const appkit::Rect& frame,
                                                  std::shared_ptr<WebViewConfiguration> configuration) {
        return std::make_shared<WebView>(frame, std::move(configuration));
    }

    // Keeps `html` as the page; relative links would resolve against `baseURL`.
    void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL);
    const std::optional<std::string>& htmlString() const { return html_; }
    const std::optional<std::string>& baseURL() const { return baseURL_; }
    const std::shared_ptr<WebViewConfiguration>& configuration() const { return configuration_; }

private:
    std::shared_ptr<WebViewConfiguration> configuration_;
    std::optional<std::string> html_;
    std::optional<std::string> baseURL_;
};

}  // namespace webkit
