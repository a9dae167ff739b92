#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The text cut into consecutive pieces of at most `length` user-perceived characters, in order;
// an empty text gives no pieces. A length of 0 is taken as 1.
std::vector<std::string> chunks(const std::string& text, std::size_t length);
