/*
 * Supplies the scheme and host of command URLs, each read once from MacroConstantsProvider and
 * cached in a function-local static, and turns parameters into query items. For example, ["a",
 * "b"] becomes the items a=a and b=b, in that order.
 */
#include "URLComponents+Extensions.h"

#include "MacroConstantsProvider.h"

const std::string& kCustomScheme() {
    static const std::string scheme = MacroConstantsProvider::ipcurlScheme();
    return scheme;
}

const std::string& kCustomDomain() {
    static const std::string domain = MacroConstantsProvider::commonUniquePrefix();
    return domain;
}

void setParamaters(foundation::URLComponents& components, const std::optional<std::vector<std::string>>& paramaters) {
    if (!paramaters || paramaters->empty()) {
        components.setQueryItems(std::nullopt);
        return;
    }
    std::vector<foundation::URLQueryItem> items;
    items.reserve(paramaters->size());
    for (const auto& p : *paramaters) items.push_back({p, p});
    components.setQueryItems(items);
}
