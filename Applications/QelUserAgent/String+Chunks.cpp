/*
 * Splits by the user-perceived characters from foundation::characters, not by bytes, so no
 * character is cut. For example, "abcde" with length 2 gives "ab", "cd", "e".
 */
#include "String+Chunks.h"

#include "Foundation/UnicodeText.h"

std::vector<std::string> chunks(const std::string& text, std::size_t length) {
    if (length == 0) length = 1;
    std::vector<std::string> out;
    auto chars = foundation::characters(text);
    for (std::size_t start = 0; start < chars.size(); start += length) {
        std::string piece;
        for (std::size_t i = start; i < chars.size() && i < start + length; ++i) piece += chars[i];
        out.push_back(std::move(piece));
    }
    return out;
}
