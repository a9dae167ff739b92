/*
 * Checks property-list reading and writing in the XML and binary formats, and the bundle lookups
 * built on them. Reading yields immutable dictionaries and arrays of strings, numbers, booleans,
 * data and dates, and reports which format it found. A value written and then read back comes back
 * equal in either format. Malformed, truncated or NUL-keyed input comes back as a Cocoa
 * read-corrupt error, and a value with no plist form as a write-invalid error. The bundle test
 * lays out an application folder under a temporary root and reads its info dictionary, resources
 * and localized strings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Foundation/Bundle.h"
#include "Foundation/PropertyList.h"
#include "../Support/HostileInput.h"
#include "../Support/TempRoot.h"

using e2e::TempRoot;

using namespace foundation;
namespace fs = std::filesystem;

namespace {
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    // Binary mode keeps the bytes exactly as given.
    std::ofstream(path, std::ios::binary) << text;
}
// Covers each value kind, including a nested dictionary and a numeric character reference in a
// string.
const char* kSettingsXML = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>notificationCenter</key><dict><key>MaxPresentingTimeInterval</key><real>12.5</real></dict>
  <key>count</key><integer>-3</integer>
  <key>flag</key><true/>
  <key>name</key><string>caf&#233;</string>
  <key>list</key><array><string>a</string><data>AAE=</data><date>2001-01-01T00:01:00Z</date></array>
</dict></plist>)";
}  // namespace

TEST(PropertyList, ReadsXMLIntoImmutableValues) {
    PropertyList::Format format{};
    // The format pointer is filled with the format the reader detected.
    auto read = PropertyList::read(bytesOf(kSettingsXML), &format);
    ASSERT_TRUE(read) << read.error()->description();
    EXPECT_EQ(format, PropertyList::Format::XML);
    auto dict = as<Dictionary>(read.value());
    ASSERT_TRUE(dict);
    EXPECT_FALSE(dict->isKindOfClass("NSMutableDictionary"));
    auto nc = as<Dictionary>(dict->objectForKey("notificationCenter"));
    ASSERT_TRUE(nc);
    EXPECT_EQ(doubleValue(nc->objectForKey("MaxPresentingTimeInterval")), 12.5);
    EXPECT_EQ(int64Value(dict->objectForKey("count")), -3);
    EXPECT_EQ(boolValue(dict->objectForKey("flag")), true);
    // The character reference comes back as UTF-8.
    EXPECT_EQ(stringValue(dict->objectForKey("name")), "caf\xc3\xa9");
    auto list = as<Array>(dict->objectForKey("list"));
    ASSERT_TRUE(list && list->count() == 3);
    EXPECT_FALSE(list->isKindOfClass("NSMutableArray"));
    // The data element is base64 text, read into raw bytes.
    EXPECT_EQ(as<Data>(list->at(1))->bytes(), (std::vector<std::uint8_t>{0, 1}));
    // The date lies 60 seconds after the reference date.
    EXPECT_EQ(as<Date>(list->at(2))->timeIntervalSinceReferenceDate(), 60.0);
}

TEST(PropertyList, BinaryAndXMLRoundTrip) {
    // 1 << 40 does not fit in 32 bits, so the writers must keep a wider integer.
    auto original = Dictionary::make({{"s", str("text")},
                                      {"i", num(-42)},
                                      {"big", Number::make(std::uint64_t{1} << 40)},
                                      {"d", Number::make(0.25)},
                                      {"b", Number::make(false)},
                                      {"a", Array::make({str("x"), Data::make({1, 2, 3})})},
                                      {"date", std::make_shared<Date>(1234.0)}});  // XML keeps whole seconds only
    for (auto f : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        auto bytes = PropertyList::write(original, f);
        ASSERT_TRUE(bytes);
        PropertyList::Format seen{};
        auto back = PropertyList::read(bytes.value(), &seen);
        ASSERT_TRUE(back);
        EXPECT_EQ(seen, f);
        // isEqual compares the whole tree, value by value.
        EXPECT_TRUE(isEqual(back.value(), original)) << back.value()->description();
    }
    auto bin = PropertyList::write(original, PropertyList::Format::Binary).value();
    // Binary output starts with its 8-byte magic.
    EXPECT_EQ(std::string(bin.begin(), bin.begin() + 8), "bplist00");
}

TEST(PropertyList, BadInputIsAnErrorAndUnwritableValuesAreRefused) {
    // Empty bytes, plain text, a binary header followed by junk and an unclosed XML document each
    // give read-corrupt.
    for (std::string bad : {std::string(), std::string("not a plist"), std::string("bplist00\x01\x02", 10),
                            std::string("<plist><dict><key>a</key>")}) {
        auto read = PropertyList::read(bytesOf(bad));
        ASSERT_FALSE(read) << bad;
        EXPECT_EQ(read.error()->domain(), "NSCocoaErrorDomain");
        EXPECT_EQ(read.error()->code(), CocoaError::PropertyListReadCorrupt);
    }
    auto bin = PropertyList::write(Dictionary::make({{"a", str("b")}}), PropertyList::Format::Binary).value();
    // Every third prefix of a valid binary list is tried, so a cut anywhere must be refused.
    for (std::size_t cut = 1; cut < bin.size(); cut += 3) {
        std::vector<std::uint8_t> part(bin.begin(), bin.begin() + static_cast<long>(cut));
        EXPECT_FALSE(PropertyList::read(part)) << cut;
    }
    // Null has no plist form in either format.
    auto nullValue = PropertyList::write(Array::make({Null::null()}), PropertyList::Format::XML);
    ASSERT_FALSE(nullValue);
    EXPECT_EQ(nullValue.error()->code(), CocoaError::PropertyListWriteInvalid);
    EXPECT_FALSE(PropertyList::write(nullptr, PropertyList::Format::Binary));
    // A missing file reports a file error, not a plist error.
    EXPECT_EQ(PropertyList::readFile(*URL::fileURLWithPath("/nonexistent/x.plist", false)).error()->code(),
              CocoaError::FileReadNoSuchFile);
}

// The parser's key reader aborts on a UTF-16 key that holds a NUL and cuts an ASCII one short;
// a UTF-16 text keeps its NUL (its copying reader would abort on it too).
TEST(PropertyList, AKeyThatHoldsANulIsRefusedAndATextKeepsItsNul) {
    using Object = std::vector<std::uint8_t>;
    const Object asciiNul{0x53, 'a', 0, 'b'};
    const Object utf16Nul{0x62, 0, 'a', 0, 0};
    const Object one{0x10, 0x01};
    const std::string kRefused = "a dictionary key holds a NUL character";
    struct Case {
        const char* name;
        std::vector<Object> objects;
        std::string why;  // empty: read, and the dictionary's "k" is `text`
        std::string text;
    } cases[] = {
        {"ASCII key", {{0xD1, 1, 2}, asciiNul, one}, kRefused, ""},
        {"UTF-16 key", {{0xD1, 1, 2}, utf16Nul, one}, kRefused, ""},
        // The same object, first met as an array's text, then as a key.
        {"key met first as a text", {{0xA2, 1, 2}, asciiNul, {0xD1, 1, 3}, one}, kRefused, ""},
        {"UTF-16 text", {{0xD1, 1, 2}, {0x51, 'k'}, utf16Nul}, "", std::string("a\0", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = hostile::binaryList(c.objects);
        std::string why;
        // The same bytes go through both parse, for the reason, and read, for the error code.
        bool parsed = PropertyList::parse(bytes.data(), bytes.size(), PropertyListLimits{}, why) != nullptr;
        auto read = PropertyList::read(bytes);
        // A case with a reason must be refused by both; the others must read.
        if (!c.why.empty()) {
            EXPECT_FALSE(parsed);
            EXPECT_EQ(why, c.why);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error()->code(), CocoaError::PropertyListReadCorrupt);
            continue;
        }
        ASSERT_TRUE(read) << read.error()->description();
        // The text holds its NUL, so its length is 2.
        EXPECT_EQ(stringValue(as<Dictionary>(read.value())->objectForKey("k")), c.text);
    }
}

TEST(Bundle, ApplicationBundleResourcesInfoAndStrings) {
    TempRoot root;
    // A platform path; the files are written under the temporary root.
    const std::string app = "/Applications/Qel.app";
    writeFile(
        root.disk(app + "/Contents/Info.plist"),
        R"(<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.jx.qel.Qel</string>)"
        R"(<key>CFBundleExecutable</key><string>Qel</string><key>CFBundleIconFile</key><string>AppIcon</string></dict></plist>)");
    writeFile(root.disk(app + "/Contents/Resources/uninstallQel.sh"), "#!/bin/sh\n");
    writeFile(root.disk(app + "/Contents/Resources/AppIcon.icns"), "icon");
    writeFile(
        root.disk(app + "/Contents/Resources/en.lproj/Localizable.strings"),
        R"(<plist version="1.0"><dict><key>notification.cancelButton</key><string>Cancel</string></dict></plist>)");
    auto bundle = Bundle::bundleWithURL(*URL::fileURLWithPath(app));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->pathForResource("uninstallQel", "sh"), app + "/Contents/Resources/uninstallQel.sh");
    EXPECT_EQ(bundle->URLForResource("AppIcon", "icns")->absoluteString(),
              "file:///Applications/Qel.app/Contents/Resources/AppIcon.icns");
    EXPECT_EQ(bundle->pathForResource("missing", "sh"), std::nullopt);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.jx.qel.Qel");
    EXPECT_EQ(stringValue(bundle->infoDictionary()->objectForKey("CFBundleIconFile")), "AppIcon");
    // The executable URL is built from CFBundleExecutable under Contents/MacOS, though no file
    // exists there.
    EXPECT_EQ(bundle->executableURL()->path(), app + "/Contents/MacOS/Qel");
    EXPECT_EQ(bundle->localizedString("notification.cancelButton", "", ""), "Cancel");
    // A missing key with an empty fallback returns the key itself.
    EXPECT_EQ(bundle->localizedString("no.such.key", "", ""), "no.such.key");
    EXPECT_EQ(bundle->localizedString("no.such.key", "Fallback", ""), "Fallback");
    // Another table name finds no strings, so the key comes back.
    EXPECT_EQ(bundle->localizedString("notification.cancelButton", "", "OtherTable"), "notification.cancelButton");

    // A missing bundle folder gives null.
    EXPECT_EQ(Bundle::bundleWithURL(*URL::fileURLWithPath("/Applications/None.app", true)), nullptr);
    auto mainBundle = Bundle::mainBundle();
    ASSERT_TRUE(mainBundle);
    // The main bundle returns an unknown key unchanged.
    EXPECT_EQ(mainBundle->localizedString("qel.test.no.such.key"), "qel.test.no.such.key");
}
