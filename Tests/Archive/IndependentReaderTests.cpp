/*
 * Cross-checks the keyed archiver and unarchiver against Python's plistlib by way of
 * plistlib_check.py. Its check-* modes are given an archive this code wrote, and its build-* modes
 * write an archive that this code then decodes. Archives pass through temporary .plist files under
 * the binary directory that are removed afterwards. Every test skips when python3 cannot import
 * plistlib with UID.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"
#include "Foundation/OrderedSet.h"
#include "Foundation/URL.h"
#include "QelAlertNotification.h"
#include "QelBannerNotification.h"
#include "QelRemindNotification.h"

using namespace foundation;

namespace {

const std::string kScript = std::string(QEL_SOURCE_DIR) + "/Tests/Archive/plistlib_check.py";

// The process id in the name keeps concurrent test processes from sharing a file.
std::string tempPath(const char* name) {
    return std::string(QEL_BINARY_DIR) + "/" + name + "." + std::to_string(getpid()) + ".plist";
}

// Touching plistlib.UID checks for the type keyed archives use for object references. Output is
// discarded and only the exit status counts.
bool havePython() { return std::system("python3 -c 'import plistlib; plistlib.UID' >/dev/null 2>&1") == 0; }

// Returns std::system's raw status, which equals 0 only when the script exits 0. Both the script
// path and the file path are single-quoted.
int runScript(const std::string& mode, const std::string& path) {
    std::string command = "python3 '" + kScript + "' " + mode + " '" + path + "'";
    return std::system(command.c_str());
}

// The reminder sets priority, both button titles and two pop-up actions. Its userInfo holds a
// string, a negative integer, and an array mixing an integer, a real and a bool, so the script
// meets each number kind.
TEST(IndependentReader, ReadsOurReminderArchive) {
    if (!havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    auto reminder =
        QelRemindNotification::initWithIdentifier("r1", "Big files", "12 GB", QelNotificationType::bigFiles);
    reminder->setPriority(QelNotificationPriority::high);
    reminder->setActionButtonTitle("Review");
    reminder->setPopUpButtonTitle("Not now");
    reminder->setPopUpActions(
        QelNotificationActions{QelNotificationAction::initWithIdentifier("tonight", "Remind tonight"),
                               QelNotificationAction::initWithIdentifier("tomorrow", "Remind tomorrow")});
    reminder->setUserInfo(Dictionary::make({{"removalApplicationID", str("com.example.app")},
                                            {"count", num(-3)},
                                            {"sizes", Array::make({num(1), Number::make(2.5), Number::make(true)})}}));
    // The archiver returns a result that must be checked with ok() before its bytes are written.
    auto data = KeyedArchiver::archivedDataWithRootObject(reminder);
    ASSERT_TRUE(data.ok());
    std::string path = tempPath("reminder");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    EXPECT_EQ(runScript("check-reminder", path), 0);
    std::remove(path.c_str());
}

// Runs a build mode, reads the whole file, and deletes it. If the script fails, the EXPECT records
// the failure and the bytes may be empty, which the decode then reports.
std::vector<std::uint8_t> builtByPython(const char* mode) {
    std::string path = tempPath(mode);
    EXPECT_EQ(runScript(mode, path), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

TEST(IndependentReader, DecodesAnArchiveThatPythonBuilt) {
    if (!havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    auto bytes = builtByPython("build-alert");

    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses(
        {"QelNotification", "QelNotificationAction", "NSString", "NSArray", "NSDictionary", "NSNumber"}, bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error()->description();
    // as<> yields null when the object is not of that class, so a wrong root type stops the test
    // here.
    auto alert = as<QelAlertNotification>(decoded.value());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->identifier(), "discount-1");
    EXPECT_EQ(alert->type(), QelNotificationType::discount);
    EXPECT_EQ(alert->priority(), QelNotificationPriority::high);
    EXPECT_EQ(alert->title(), "Spring sale");
    EXPECT_EQ(alert->inforamtiveText(), "Half price for 30 minutes");
    EXPECT_EQ(alert->actionButtonTitle(), "Buy");
    EXPECT_EQ(alert->closeButtonTitle(), "Close");
    auto actions = alert->additionalActions();
    ASSERT_TRUE(actions);
    ASSERT_EQ(actions->size(), 2u);
    EXPECT_EQ((*actions)[0]->identifier(), "offer");
    EXPECT_EQ((*actions)[1]->title(), "Later");
    ASSERT_TRUE(alert->userInfo());
    EXPECT_EQ(int64Value(alert->userInfo()->objectForKey("discount")), 50);
    auto tags = as<Array>(alert->userInfo()->objectForKey("tags"));
    ASSERT_TRUE(tags);
    EXPECT_EQ(stringValue(tags->at(1)), "sale");
}

// Each value class is checked with edge values: a date of 1000.5 s since the reference date, data
// containing 0xfe, a file URL with a space, INT64_MAX, −7, 0.25, and a false boolean.
TEST(IndependentReader, DecodesValueClassesThatPythonBuilt) {
    if (!havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses(
        {"NSDictionary", "NSString", "NSNumber", "NSData", "NSDate", "NSURL", "NSNull", "NSError"},
        builtByPython("build-values"));
    ASSERT_TRUE(decoded.ok()) << decoded.error()->description();
    auto d = as<Dictionary>(decoded.value());
    ASSERT_TRUE(d);
    EXPECT_EQ(as<Date>(d->objectForKey("date"))->timeIntervalSinceReferenceDate(), 1000.5);
    EXPECT_EQ(as<Data>(d->objectForKey("data"))->bytes(), (std::vector<std::uint8_t>{0, 1, 0xfe}));
    EXPECT_EQ(as<URL>(d->objectForKey("url"))->absoluteString(), "https://example.org/a/b?q=1");
    EXPECT_EQ(as<URL>(d->objectForKey("file"))->path(), "/tmp/x y");
    EXPECT_TRUE(as<Null>(d->objectForKey("null")));
    EXPECT_EQ(stringValue(d->objectForKey("mutableText")), "grown");
    auto error = as<Error>(d->objectForKey("error"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 260);
    EXPECT_EQ(stringValue(error->userInfo()->objectForKey("NSFilePath")), "/tmp/x");
    EXPECT_EQ(int64Value(d->objectForKey("big")), INT64_MAX);
    EXPECT_EQ(int64Value(d->objectForKey("negative")), -7);
    EXPECT_EQ(doubleValue(d->objectForKey("real")), 0.25);
    EXPECT_EQ(boolValue(d->objectForKey("no")), false);
}

TEST(IndependentReader, DecodesOrderedSetsAndNilMembersThatPythonBuilt) {
    if (!havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses(
        {"NSDictionary", "NSOrderedSet", "NSString", "NSNumber", "QelNotification"},
        builtByPython("build-ordered-sets"));
    ASSERT_TRUE(decoded.ok()) << decoded.error()->description();
    auto d = as<Dictionary>(decoded.value());
    ASSERT_TRUE(d);

    // Each case gives the key, the class name the decoded set must report (mutable and immutable
    // are kept apart), and the members in order, compared with isEqual.
    struct Case {
        const char* key;
        const char* className;
        std::vector<ObjectPtr> members;
    };
    const Case cases[] = {
        {"set", "NSOrderedSet", {str("first"), num(2), str("third")}},
        {"mutable", "NSMutableOrderedSet", {str("only")}},
        {"empty", "NSOrderedSet", {}},
        {"emptyMutable", "NSMutableOrderedSet", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto set = as<OrderedSet>(d->objectForKey(c.key));
        ASSERT_TRUE(set);
        EXPECT_EQ(set->className(), c.className);
        ASSERT_EQ(set->count(), c.members.size());
        for (std::size_t i = 0; i < c.members.size(); ++i) EXPECT_TRUE(isEqual(set->items()[i], c.members[i])) << i;
    }
    // A mutable set takes members.
    EXPECT_TRUE(as<MutableOrderedSet>(d->objectForKey("emptyMutable"))->addObject(str("new")));

    // The banner's members left nil by the builder come back as a nullopt title and a null
    // userInfo. The type is compared as its raw value, 4.
    auto banner = as<QelBannerNotification>(d->objectForKey("banner"));
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->identifier(), "b-1");
    EXPECT_EQ(static_cast<std::uint64_t>(banner->type()), 4u);
    EXPECT_EQ(banner->title(), std::nullopt);
    EXPECT_FALSE(banner->userInfo());
    EXPECT_EQ(banner->inforamtiveText(), "3 copies");
}

// Writes an immutable set, a mutable set, an empty set and an alert with unset members for the
// script's check-ordered-sets mode to verify.
TEST(IndependentReader, ReadsOurOrderedSetsAndNilMembers) {
    if (!havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    auto alert = QelAlertNotification::initWithIdentifier("a-1", "Sale", "Half price", QelNotificationType::discount);
    auto root = Dictionary::make({
        {"set", OrderedSet::make({str("a"), str("b"), num(3)})},
        {"mutable", MutableOrderedSet::make({str("x")})},
        {"empty", OrderedSet::make()},
        {"alert", alert},
    });
    auto data = KeyedArchiver::archivedDataWithRootObject(root);
    ASSERT_TRUE(data.ok()) << data.error()->description();
    std::string path = tempPath("ordered-sets");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    EXPECT_EQ(runScript("check-ordered-sets", path), 0);
    std::remove(path.c_str());
}

}  // namespace
