#pragma once
// Command URLs for the main application: the product's own scheme and host, and parameters as
// query items whose name and value are both the parameter.

#include <optional>
#include <string>
#include <vector>

#include "Foundation/URLComponents.h"

const std::string& kCustomScheme();
const std::string& kCustomDomain();

// None or an empty list removes the query items; otherwise one item per parameter, in order.
void setParamaters(foundation::URLComponents& components, const std::optional<std::vector<std::string>>& paramaters);
