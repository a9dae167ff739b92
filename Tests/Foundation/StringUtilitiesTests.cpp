/*
 * Checks the foundation string helpers against tables of inputs and expected outputs: the quoted
 * debug form, printf-style formatting with %@ objects, splitting into user-perceived characters,
 * UTF-8 checks and repair, case mapping, canonical equivalence, and signed 64-bit parsing. Each
 * case is streamed into its failure message, so a mismatch names its input.
 */
#include <gtest/gtest.h>

#include "Foundation/StringUtilities.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/Values.h"

using namespace foundation;

TEST(StringUtilities, DebugForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"invalidation Handler", "\"invalidation Handler\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"it's", "\"it\\'s\""},
        {"a\\b", "\"a\\\\b\""},
        {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
        {std::string("n\0ul", 4), "\"n\\0ul\""},
        {"\x1b[0m\x7f", "\"\\u{1b}[0m\\u{7f}\""},
        {"\xc2\x85", "\"\\u{85}\""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"bad\xff", "\"bad\xef\xbf\xbd\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(debugDescription(in), out) << in;
}

TEST(StringUtilities, FormatWithObjectsAndNumbers) {
    auto err = String::make("No such file");
    EXPECT_EQ(format("Can't remove socket file: %@", err), "Can't remove socket file: No such file");
    EXPECT_EQ(format("%@ and %@", str("a"), num(2)), "a and 2");
    EXPECT_EQ(format("%@", ObjectPtr()), "(null)");
    EXPECT_EQ(format("%@|%s", std::string("text"), "c"), "text|c");
    // %5.2f pads 3.14 to width 5, hence two spaces after the 7. -(1LL << 40) is -1099511627776.
    // 255 gives ff and FF, and 8 in octal is 10.
    EXPECT_EQ(format("%d %i %u %lld %ld %5.2f %x %X %o %%", -3, 4, 5u, -(1LL << 40), 7L, 3.14159, 255, 255, 8),
              "-3 4 5 -1099511627776 7  3.14 ff FF 10 %");
    EXPECT_EQ(format("%03d|%-4d|%*d|%.3s|%c", 7, 5, 3, 9, "abcdef", 'Z'), "007|5   |  9|abc|Z");
    // Length modifiers narrow the value: 300 as a char is 300 - 256 = 44, and 70000 as an unsigned
    // short is 70000 - 65536 = 4464.
    EXPECT_EQ(format("%hhd %hu", 300, 70000), "44 4464");
    EXPECT_EQ(format("%d %@ end"), "  end") << "a missing argument writes nothing";
    // A trailing lone % is copied as it is. An unknown conversion such as %y is also copied, and
    // its argument is not printed.
    EXPECT_EQ(format("100%"), "100%");
    EXPECT_EQ(format("%y", 1), "%y");
}

TEST(StringUtilities, UserPerceivedCharacters) {
    // e + combining acute, a flag (two regional indicators), a family emoji with joiners, CR LF.
    const std::string e = "e\xcc\x81", flag = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",
                      family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
    auto chars = characters("a" + e + flag + family + "\r\n");
    EXPECT_EQ(chars, (std::vector<std::string>{"a", e, flag, family, "\r\n"}));
    EXPECT_EQ(characterCount(""), 0u);
}

TEST(StringUtilities, Utf8AndCase) {
    EXPECT_TRUE(isValidUTF8("caf\xc3\xa9"));
    EXPECT_FALSE(isValidUTF8("\xc3"));
    EXPECT_FALSE(isValidUTF8("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(isValidUTF8("\xc0\xaf"));  // overlong
    EXPECT_EQ(validUTF8("a\xffz"), "a\xef\xbf\xbdz");
    // No Turkish dotless i, whatever the locale.
    EXPECT_EQ(lowercased("TITLE \xc3\x89"), "title \xc3\xa9");
    EXPECT_EQ(uppercased("i"), "I");
    // Equivalence is judged on canonical forms, not bytes, so different byte sequences can match,
    // while text lacking the mark does not.
    EXPECT_TRUE(isCanonicallyEquivalent("caf\xc3\xa9", "cafe\xcc\x81"));
    EXPECT_FALSE(isCanonicallyEquivalent("cafe", "caf\xc3\xa9"));
    EXPECT_TRUE(hasPrefix("com.jx.qel", "com.") && hasSuffix("a.log", ".log") && contains("abc", "b"));
}

TEST(StringUtilities, HexParsesAsSigned64Bit) {
    // Hex is read as an optionally signed value that must fit int64. A signed 8000000000000000
    // reaches INT64_MIN, but without the sign it overflows and gives nullopt. Prefixes such as 0x
    // or #, a non-hex digit, a space, an empty string or a lone sign are refused outright.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"ffffff", 0xffffff},
        {"FFF", 0xfff},
        {"+1a", 26},
        {"-1a", -26},
        {"7fffffffffffffff", INT64_MAX},
        {"-8000000000000000", INT64_MIN},
        {"8000000000000000", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"0x10", std::nullopt},
        {"#fff", std::nullopt},
        {"12g", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parseHexInt64(text), value) << text;
    EXPECT_EQ(parseInt64("-42"), -42);
}
