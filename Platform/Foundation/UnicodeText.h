#pragma once
// Text operations that need Unicode's character data, through ICU: a library of their own
// (qel_foundation_unicode), so that a program that uses none of them, the root daemon among
// them, does not load ICU. Texts are UTF-8 in std::string.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// User-perceived characters (extended grapheme clusters), in order.
std::vector<std::string> characters(std::string_view text);
std::size_t characterCount(std::string_view text);

// Unicode lower/upper case without any locale's rules.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Unicode canonical equivalence (both texts compared in NFC).
bool isCanonicallyEquivalent(std::string_view a, std::string_view b);

}  // namespace foundation
