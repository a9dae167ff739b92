#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/PropertyList.h"
#include "Foundation/URL.h"
#include "Foundation/UserDefaults.h"
#include "Foundation/Values.h"
#include "SettingsFixture.h"

namespace fs = std::filesystem;
using foundation::Dictionary;
using foundation::Number;
using foundation::String;
using foundation::UserDefaults;

namespace {

// Adds nothing to SettingsFixture: each case gets its own home folder and a fresh standard
// defaults object.
class UserDefaultsTest : public SettingsFixture {};

// A suite is stored as a property list file under the fixture's home. It is written by renaming a
// temporary file, and it holds only set values, never registered ones. Values the file format
// cannot hold are refused without blocking later writes. Objects of one suite share values,
// synchronize rereads the file, and bad suite names give null.
TEST_F(UserDefaultsTest, SuitesAreFilesThatOutliveTheirObjects) {
    {
        auto suite = UserDefaults::initWithSuiteName("com.example.suite");
        ASSERT_NE(suite, nullptr);
        suite->setObject(Number::make(std::int64_t{3}), "count");
        suite->setObject(String::make("gone"), "removed");
        suite->removeObjectForKey("removed");
        suite->registerDefaults(
            Dictionary::make({{"fallback", String::make("x")}, {"count", Number::make(std::int64_t{9})}}));
        EXPECT_EQ(foundation::stringValue(suite->objectForKey("fallback")), "x");
        EXPECT_EQ(foundation::int64Value(suite->objectForKey("count")), 3);  // stored wins over registered
        // Two keys, "count" and "fallback": the removed key is gone and the registered "count"
        // merges with the stored one.
        EXPECT_EQ(suite->dictionaryRepresentation()->count(), 2u);
    }
    auto path = base_ / "home/Library/Preferences/com.example.suite.plist";
    ASSERT_TRUE(fs::exists(path));
    auto reread = foundation::PropertyList::readFile(*foundation::URL::fileURLWithPath(path.string()));
    ASSERT_TRUE(reread.ok());
    // The file holds only the stored "count", not the registered "fallback".
    EXPECT_TRUE(reread.value()->isEqual(*Dictionary::make({{"count", Number::make(std::int64_t{3})}})));
    // Written by rename: no temporary file is left beside the suite.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

    auto again = UserDefaults::initWithSuiteName("com.example.suite");
    EXPECT_EQ(foundation::int64Value(again->objectForKey("count")), 3);
    EXPECT_EQ(again->objectForKey("fallback"), nullptr);  // registration is not stored

    // A value no property list can hold is refused; later values still reach the file.
    again->setObject(foundation::Null::null(), "bad");
    again->setObject(Number::make(std::int64_t{4}), "count");
    // Null is refused, but the following "count" of 4 still reaches the file, as the reread below
    // shows.
    EXPECT_EQ(again->objectForKey("bad"), nullptr);
    again.reset();
    EXPECT_EQ(foundation::int64Value(UserDefaults::initWithSuiteName("com.example.suite")->objectForKey("count")), 4);
}

TEST_F(UserDefaultsTest, ObjectsOfOneSuiteShareValuesAndSynchronizeRereads) {
    auto a = UserDefaults::initWithSuiteName("shared.suite");
    auto b = UserDefaults::initWithSuiteName("shared.suite");
    a->setObject(Number::make(true), "flag");
    // The second object sees the first one's value without any synchronize call.
    EXPECT_EQ(foundation::boolValue(b->objectForKey("flag")), true);

    // Another process rewrites the file.
    auto bytes = foundation::PropertyList::write(Dictionary::make({{"flag", Number::make(false)}}),
                                                 foundation::PropertyList::Format::XML);
    ASSERT_TRUE(bytes.ok());
    std::ofstream(a->fileSystemPath(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size());
    // Synchronizing through b also updates what a reads, so the two objects share one store.
    EXPECT_TRUE(b->synchronize());
    EXPECT_EQ(foundation::boolValue(a->objectForKey("flag")), false);

    std::ofstream(a->fileSystemPath(), std::ios::binary | std::ios::trunc) << "not a property list";
    // An unreadable file makes synchronize return false and keeps the values already loaded.
    EXPECT_FALSE(a->synchronize());
    EXPECT_EQ(foundation::boolValue(a->objectForKey("flag")), false);  // a bad file changes nothing
}

TEST_F(UserDefaultsTest, StandardDefaultsAndRefusedSuiteNames) {
    auto standard = UserDefaults::standardUserDefaults();
    // Each call returns the same shared object.
    EXPECT_EQ(standard, UserDefaults::standardUserDefaults());
    standard->setObject(String::make("v"), "k");
    EXPECT_TRUE(fs::exists(standard->fileSystemPath()));
    EXPECT_EQ(fs::path(standard->fileSystemPath()).parent_path(), base_ / "home/Library/Preferences");

    // Refused names: empty, dot names, path escapes, a separator, a leading dot and the global
    // domain.
    for (const char* bad : {"", ".", "..", "../escape", "a/b", ".hidden", "NSGlobalDomain"}) {
        EXPECT_EQ(UserDefaults::initWithSuiteName(bad), nullptr) << bad;
    }
    // The standard object's own suite name cannot be opened as a separate suite.
    EXPECT_EQ(UserDefaults::initWithSuiteName(standard->suiteName()), nullptr);
}

}  // namespace
