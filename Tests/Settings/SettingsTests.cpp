/*
 * Tests the debug settings provider, which reads DebugSettings.plist from the application support
 * folder and returns one domain's dictionary or null. For read errors it logs one line; for
 * contents of the wrong shape it returns null without a log. Each provider object reads the file
 * once. Further tests cover the base providers, how isFirstRun treats each stored value and what
 * it logs, and the case order of CaseIterable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "DebugSettingsProvider.h"
#include "DirectoryManager.h"
#include "Foundation/PropertyList.h"
#include "Foundation/UserDefaults.h"
#include "Foundation/Values.h"
#include "QelDefaultDebugSettingsProvider.h"
#include "QelUserDefaults.h"
#include "SettingsFixture.h"
#include "SettingsLogCapture.h"
#include "Utilities.h"

namespace fs = std::filesystem;
using foundation::Dictionary;
using foundation::Number;
using foundation::ObjectPtr;
using foundation::String;

enum class SettingsColour { red, green, blue };
template <>
inline constexpr std::size_t kCaseCount<SettingsColour> = 3;

namespace {

// Records a test failure and returns empty bytes if the object cannot be written in the given
// format.
std::vector<std::uint8_t> plist(const ObjectPtr& object, foundation::PropertyList::Format format) {
    auto bytes = foundation::PropertyList::write(object, format);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? bytes.value() : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

class SettingsTest : public SettingsFixture {
protected:
    fs::path settingsFile() const {
        return DirectoryManager::QelLocalApplicationSupport()
            ->URLByAppendingPathComponent("DebugSettings.plist")
            ->fileSystemPath();
    }
    // Parent folders are created first, because the application support folder may not exist yet
    // in a fresh home.
    void writeSettings(const std::vector<std::uint8_t>& bytes) const {
        fs::create_directories(settingsFile().parent_path());
        std::ofstream(settingsFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

TEST_F(SettingsTest, DebugSettingsFile) {
    auto domain = Dictionary::make({{"MaxPresentingTimeInterval", Number::make(5.0)}});
    auto good = Dictionary::make({{"notificationCenter", domain}});
    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> contents;  // none: no file
        // A folder at the file's path makes the read fail with a different error than a missing
        // file.
        bool folderInstead;
        bool expectDomain;
        const char* expectedLog;  // start of the one log line, or none
    } cases[] = {
        {"missing", std::nullopt, false, false,
         "can not read data from debug settings file due to error:Error Domain=NSCocoaErrorDomain Code=260"},
        {"unreadable", std::nullopt, true, false,
         "can not read data from debug settings file due to error:Error Domain=NSCocoaErrorDomain Code=256"},
        {"not a property list", text("not a property list at all"), false, false,
         "can not read data from debug settings file due to error:"},
        {"array at the top", plist(foundation::Array::make({good}), foundation::PropertyList::Format::XML), false,
         false, nullptr},
        {"text for the domain",
         plist(Dictionary::make({{"notificationCenter", String::make("5")}}), foundation::PropertyList::Format::XML),
         false, false, nullptr},
        {"binary", plist(good, foundation::PropertyList::Format::Binary), false, true, nullptr},
        {"xml", plist(good, foundation::PropertyList::Format::XML), false, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears either a file or a folder left by the previous case.
        fs::remove_all(settingsFile());
        if (c.contents) writeSettings(*c.contents);
        if (c.folderInstead) fs::create_directories(settingsFile());

        // The capture is made before the provider, so lines logged while constructing it or during
        // the first lookup are caught.
        SettingsLogCapture capture;
        QelDefaultDebugSettingsProvider provider;
        auto settings = provider.settingsForDomain("notificationCenter");
        // A domain that is absent from the file gives null in every case.
        EXPECT_EQ(provider.settingsForDomain("other"), nullptr);
        auto lines = capture.lines();
        if (c.expectDomain) {
            ASSERT_NE(settings, nullptr);
            EXPECT_TRUE(settings->isEqual(*domain));
        } else {
            EXPECT_EQ(settings, nullptr);
        }
        if (c.expectedLog) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.expectedLog), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << lines[0];
        }
    }
}

// After the first read the file is deleted. The same provider still answers from its cached read,
// while a new provider finds nothing.
TEST_F(SettingsTest, DebugSettingsAreReadOnce) {
    writeSettings(plist(Dictionary::make({{"notificationCenter", Dictionary::make({{"k", Number::make(1)}})}}),
                        foundation::PropertyList::Format::Binary));
    QelDefaultDebugSettingsProvider provider;
    ASSERT_NE(provider.settingsForDomain("notificationCenter"), nullptr);
    fs::remove(settingsFile());
    EXPECT_NE(provider.settingsForDomain("notificationCenter"), nullptr);
    EXPECT_EQ(QelDefaultDebugSettingsProvider().settingsForDomain("notificationCenter"), nullptr);
}

// The default provider is null, and both base classes return null for any domain.
TEST_F(SettingsTest, ProvidersWithoutSettings) {
    EXPECT_EQ(DebugSettingsProvider::defaultProvider(), nullptr);
    EXPECT_EQ(DebugSettingsProvider().settingsForDomain("notificationCenter"), nullptr);
    EXPECT_EQ(QelDebugSettingsProviderBase().settingsForDomain("notificationCenter"), nullptr);
}

// Only a stored Number false gives false. Text "false", true and no value at all count as a first
// run. Each call logs one line that ends in the result.
TEST_F(SettingsTest, IsFirstRun) {
    struct Case {
        const char* name;
        ObjectPtr stored;
        bool expected;
    } cases[] = {
        {"nothing", nullptr, true},
        {"text", String::make("false"), true},
        {"false", Number::make(false), false},
        {"true", Number::make(true), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        foundation::UserDefaults::standardUserDefaults()->setObject(c.stored, "isFirstRun");
        SettingsLogCapture capture;
        EXPECT_EQ(QelUserDefaults::isFirstRun(), c.expected);
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(" isFirstRun["), std::string::npos) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(std::string("\"QelUserDefaults.isFirstRun == ") +
                                       (c.expected ? "true" : "false") + "\""))
            << lines[0];
    }
}

TEST(CaseIterableTest, ListsCasesInDeclarationOrder) {
    EXPECT_EQ(CaseIterable<SettingsColour>::allCases(),
              (std::vector<SettingsColour>{SettingsColour::red, SettingsColour::green, SettingsColour::blue}));
}

}  // namespace
