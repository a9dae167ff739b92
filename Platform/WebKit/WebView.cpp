/*
 * Registers both web view classes under their superclass names; loading only stores the page and
 * requests a redraw.
 */
#include "WebKit/WebView.h"

namespace webkit {

QEL_REGISTER_CLASS(WebViewConfiguration, "NSObject");
QEL_REGISTER_CLASS(WebView, "NSView");

void WebView::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) {
    html_ = html;
    baseURL_ = baseURL;
    setNeedsDisplay(true);
}

}  // namespace webkit
