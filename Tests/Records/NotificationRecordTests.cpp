/*
 * Tests archiving of the notification record classes sent over the notification link. Records are
 * built from JSON through recordjson::recordFromJSON, archived, sometimes edited as a parsed
 * property list, and decoded with only qelNotificationLinkClasses allowed. jsonFromRecord then
 * turns both sides back into JSON for comparison. Other tests cover initializers that refuse
 * missing arguments, keys required on decode, exact archive key names, secure-decoding refusals,
 * setters copying their input, reads racing writes on an alert, and the IPC constants.
 */
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <atomic>
#include <limits>
#include <thread>

#include "../Support/ArchiveTestSupport.h"
#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"
#include "GAEvent.h"
#include "QelAlertNotification.h"
#include "QelCustomNotification.h"
#include "QelIPCConstants.h"
#include "QelNotificationLinkClasses.h"
#include "QelRemindNotification.h"
#include "RecordJSON.h"

using namespace foundation;
using archivetest::archive;
using archivetest::edited;
using archivetest::objectOfClass;
using nlohmann::json;

namespace {

// Allows exactly the classes of the notification link, so anything else, GAEvent included, is
// refused.
Result<ObjectPtr> decode(const std::vector<std::uint8_t>& bytes) {
    return KeyedUnarchiver::unarchivedObjectOfClasses(qelNotificationLinkClasses(), bytes);
}

// Builds a record from its JSON description; a failed build is reported with the JSON and yields
// null.
ObjectPtr record(const json& j) {
    auto r = recordjson::recordFromJSON(j);
    EXPECT_TRUE(r.ok()) << j.dump();
    return r.ok() ? r.value() : nullptr;
}

// An archive of the record with one key of its record dictionary removed or replaced.
std::vector<std::uint8_t> withKey(const ObjectPtr& rec, const char* key, plist_t value) {
    // Finds the record dictionary by the record's runtime class name, so the edit targets the
    // class that was archived; a null value removes the key, otherwise the dictionary takes
    // ownership of value.
    return edited(archive(rec), [&](plist_t root) {
        plist_t dict = objectOfClass(root, std::string(rec->className()));
        if (value) plist_dict_set_item(dict, key, value);
        else plist_dict_remove_item(dict, key);
    });
}

// Two actions, the second without a title, reused by the reminder and alert cases to cover action
// arrays that include a missing member.
const json kActions = json::array({{{"identifier", "tonight"}, {"title", "Tonight"}}, {{"identifier", "tomorrow"}}});

// Each class of the link is archived and decoded, and the result must keep its class and give the
// same JSON as the directly built record; the base record's userInfo nests a dictionary and a list
// mixing integer, string, float and boolean.
TEST(NotificationRecords, EveryClassRoundTrips) {
    const json cases[] = {
        {{"class", "QelNotification"},
         {"identifier", "n0"},
         {"type", 2},
         {"priority", 1},
         {"userInfo", {{"removalApplicationID", "com.example.app"}, {"nested", {{"list", {1, "two", 3.5, false}}}}}}},
        {{"class", "QelBannerNotification"},
         {"identifier", "n1"},
         {"type", 1},
         {"title", "Junk"},
         {"inforamtiveText", "3 GB"}},
        {{"class", "QelDefaultNotification"},
         {"identifier", "n2"},
         {"type", 4},
         {"title", "T"},
         {"inforamtiveText", "B"},
         {"actionButtonTitle", "Review"}},
        {{"class", "QelRemindNotification"},
         {"identifier", "n3"},
         {"type", 5},
         {"title", "T"},
         {"inforamtiveText", "B"},
         {"actionButtonTitle", "Clean"},
         {"popUpButtonTitle", "Not now"},
         {"popUpActions", kActions}},
        {{"class", "QelAlertNotification"},
         {"identifier", "n4"},
         {"type", 8},
         {"title", "T"},
         {"inforamtiveText", "B"},
         {"actionButtonTitle", "Buy"},
         {"closeButtonTitle", "Close"},
         {"additionalActions", kActions},
         {"priority", -3}},
        {{"class", "QelCustomNotification"}, {"identifier", "n5"}, {"type", 6}, {"htmlStringContent", "<p>done</p>"}},
        {{"class", "QelNotificationAction"}, {"identifier", "a"}, {"title", "A"}},
    };
    for (const auto& c : cases) {
        auto decoded = decode(archive(record(c)));
        ASSERT_TRUE(decoded.ok()) << c.dump() << ": " << decoded.error()->description();
        ASSERT_TRUE(decoded.value()) << c.dump();
        EXPECT_EQ(decoded.value()->className(), c["class"].get<std::string>());
        // Expected JSON comes from the freshly built record rather than from c, so both sides are
        // compared in jsonFromRecord's own form.
        json expected = recordjson::jsonFromRecord(record(c));
        EXPECT_EQ(recordjson::jsonFromRecord(decoded.value()), expected);
    }
}

// A null identifier, title, inforamtiveText or htmlStringContent makes these initializers return
// null; an empty identifier is accepted, and QelNotificationAction accepts null for both members.
TEST(NotificationRecords, InitializersThatYieldNoObject) {
    EXPECT_FALSE(QelNotification::initWithIdentifier(std::nullopt, QelNotificationType::junk));
    EXPECT_TRUE(QelNotification::initWithIdentifier("", QelNotificationType::junk));
    EXPECT_FALSE(QelBannerNotification::initWithIdentifier("n", std::nullopt, "b", QelNotificationType::junk));
    EXPECT_FALSE(QelBannerNotification::initWithIdentifier("n", "t", std::nullopt, QelNotificationType::junk));
    EXPECT_FALSE(QelRemindNotification::initWithIdentifier(std::nullopt, "t", "b", QelNotificationType::junk));
    EXPECT_FALSE(QelCustomNotification::initWithIdentifier("n", std::nullopt, QelNotificationType::junk));
    auto action = QelNotificationAction::initWithIdentifier(std::nullopt, std::nullopt);
    ASSERT_TRUE(action);
    EXPECT_FALSE(action->title());

    // Without an explicit priority a notification starts at normal and has no userInfo.
    auto n = QelNotification::initWithIdentifier("n", QelNotificationType::discount);
    EXPECT_EQ(n->priority(), QelNotificationPriority::normal);
    EXPECT_FALSE(n->userInfo());
    auto alert = QelAlertNotification::initWithIdentifier("a", "t", "b", QelNotificationType::discount);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->className(), "QelAlertNotification");
    // The registered chain lists the class itself, then each parent up to NSObject.
    EXPECT_EQ(ClassRegistry::shared().chain("QelAlertNotification"),
              (std::vector<std::string>{"QelAlertNotification", "QelDefaultNotification", "QelBannerNotification",
                                        "QelNotification", "NSObject"}));
}

// Every notification class treats identifier as required on decode: with the key removed, decoding
// succeeds but yields null; the shared JSON relies on recordFromJSON accepting keys a class does
// not use.
TEST(NotificationRecords, ArchiveWithoutIdentifierDecodesToNoObject) {
    for (const char* cls : {"QelNotification", "QelBannerNotification", "QelDefaultNotification",
                            "QelRemindNotification", "QelAlertNotification", "QelCustomNotification"}) {
        json j = {{"class", cls},           {"identifier", "x"},           {"title", "T"},
                  {"inforamtiveText", "B"}, {"htmlStringContent", "<p/>"}, {"popUpActions", kActions}};
        auto decoded = decode(withKey(record(j), "identifier", nullptr));
        ASSERT_TRUE(decoded.ok()) << cls;
        EXPECT_FALSE(decoded.value()) << cls;
    }
}

// Only identifier is enforced: a banner without a title still decodes, with the title empty and
// the other members kept.
TEST(NotificationRecords, SubclassKeysDecodeWithoutBeingChecked) {
    auto banner =
        record({{"class", "QelBannerNotification"}, {"identifier", "n"}, {"title", "T"}, {"inforamtiveText", "B"}});
    auto decoded = decode(withKey(banner, "title", nullptr));
    ASSERT_TRUE(decoded.ok());
    auto back = as<QelBannerNotification>(decoded.value());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->title());
    EXPECT_EQ(back->inforamtiveText(), "B");

    auto html = record({{"class", "QelCustomNotification"}, {"identifier", "h"}, {"htmlStringContent", "<b>x</b>"}});
    // The HTML content is archived under "htmlFilePath", so removing that key empties
    // htmlStringContent without refusing the record.
    auto noContent = decode(withKey(html, "htmlFilePath", nullptr));
    ASSERT_TRUE(noContent.ok());
    ASSERT_TRUE(as<QelCustomNotification>(noContent.value()));
    EXPECT_FALSE(as<QelCustomNotification>(noContent.value())->htmlStringContent());
}

// Pins the key names: most members are written under their own names, but the close title goes
// under "kCloseButtonTitle" and, for the custom notification, the HTML content under
// "htmlFilePath".
TEST(NotificationRecords, ArchiveKeysAreTheWireFormat) {
    auto alert = as<QelAlertNotification>(record({{"class", "QelAlertNotification"},
                                                  {"identifier", "a"},
                                                  {"type", 8},
                                                  {"title", "T"},
                                                  {"inforamtiveText", "B"},
                                                  {"closeButtonTitle", "Close"}}));
    auto html = record({{"class", "QelCustomNotification"}, {"identifier", "h"}, {"htmlStringContent", "<b>x</b>"}});
    plist_t root = archivetest::parse(archive(alert));
    plist_t dict = objectOfClass(root, "QelAlertNotification");
    for (const char* key : {"identifier", "type", "priority", "title", "inforamtiveText", "kCloseButtonTitle"})
        EXPECT_TRUE(plist_dict_get_item(dict, key)) << key;
    // No entry under the member's own name, so a decoder looking for "closeButtonTitle" finds
    // nothing.
    EXPECT_FALSE(plist_dict_get_item(dict, "closeButtonTitle"));
    // Missing members are references to "$null" under their keys.
    for (const char* key : {"userInfo", "actionButtonTitle", "additionalActions"}) {
        plist_t value = plist_dict_get_item(dict, key);
        ASSERT_TRUE(value) << key;
        ASSERT_EQ(plist_get_node_type(value), PLIST_UID) << key;
        EXPECT_EQ(plist_uid_val_compare(value, 0), 0) << key;
    }
    plist_free(root);
    root = archivetest::parse(archive(html));
    EXPECT_TRUE(plist_dict_get_item(objectOfClass(root, "QelCustomNotification"), "htmlFilePath"));
    plist_free(root);

    // The close title lives under "kCloseButtonTitle" only.
    auto renamed = edited(archive(alert), [](plist_t r) {
        // Moves the entry to "closeButtonTitle"; plist_copy is needed because the dictionary takes
        // ownership of the item and the original is removed next.
        plist_t d = objectOfClass(r, "QelAlertNotification");
        plist_dict_set_item(d, "closeButtonTitle", plist_copy(plist_dict_get_item(d, "kCloseButtonTitle")));
        plist_dict_remove_item(d, "kCloseButtonTitle");
    });
    auto decoded = decode(renamed);
    ASSERT_TRUE(decoded.ok());
    ASSERT_TRUE(as<QelAlertNotification>(decoded.value()));
    // The renamed key is ignored: the record still decodes but the close title is empty.
    EXPECT_FALSE(as<QelAlertNotification>(decoded.value())->closeButtonTitle());
    auto kept = decode(archive(alert));
    EXPECT_EQ(as<QelAlertNotification>(kept.value())->closeButtonTitle(), "Close");
}

// The type is written as an unsigned 64-bit number, so the largest uint64 comes back unchanged.
TEST(NotificationRecords, IntegersDecodeAsWritten) {
    auto n = QelNotification::initWithIdentifier(
        "n", static_cast<QelNotificationType>(std::numeric_limits<std::uint64_t>::max()));
    auto back = as<QelNotification>(decode(archive(n)).value());
    EXPECT_EQ(static_cast<std::uint64_t>(back->type()), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(back->priority(), QelNotificationPriority::normal);
    EXPECT_FALSE(back->userInfo());

    // A priority missing from the archive decodes as normal.
    auto withoutPriority = decode(withKey(n, "priority", nullptr));
    EXPECT_EQ(as<QelNotification>(withoutPriority.value())->priority(), QelNotificationPriority::normal);
}

// Each Refusal row holds a description, the expected error text, the bytes, the allowed classes
// and the limits, and archivetest::expectRefused checks them all.
TEST(NotificationRecords, SecureDecodingRefusals) {
    auto reminder = record({{"class", "QelRemindNotification"},
                            {"identifier", "r"},
                            {"title", "T"},
                            {"inforamtiveText", "B"},
                            {"popUpActions", kActions}});
    auto good = archive(reminder);
    // Points popUpActions at the title's string object, so an NSString sits where an array is
    // expected.
    auto stringForActions = edited(good, [](plist_t r) {
        plist_t d = objectOfClass(r, "QelRemindNotification");
        plist_dict_set_item(d, "popUpActions", plist_copy(plist_dict_get_item(d, "title")));
    });
    auto stringInsideActions = edited(good, [](plist_t r) {
        plist_t d = objectOfClass(r, "QelRemindNotification");
        // Replaces the first element of the array's NS.objects with a copy of the reference to the
        // title string.
        plist_t list = plist_dict_get_item(objectOfClass(r, "NSArray"), "NS.objects");
        plist_array_set_item(list, plist_copy(plist_dict_get_item(d, "title")), 0);
    });
    auto selfReferencing = edited(good, [](plist_t r) {
        // Points popUpActions at the root object, which is the reminder itself.
        plist_dict_set_item(objectOfClass(r, "QelRemindNotification"), "popUpActions",
                            plist_copy(plist_dict_get_item(plist_dict_get_item(r, "$top"), "root")));
    });
    auto numberForTitle = edited(good, [](plist_t r) {
        plist_t d = objectOfClass(r, "QelRemindNotification");
        // Appends an integer object and makes title refer to it, so an NSNumber sits where a
        // string is expected.
        plist_dict_set_item(d, "title", plist_new_uid(archivetest::append(r, plist_new_uint(7))));
    });
    ArchiveLimits small;
    // 64 bytes is smaller than the archive, so good itself goes over the limit.
    small.maxInputBytes = 64;
    std::vector<std::uint8_t> random(good.size());
    // A repeatable byte pattern the length of a valid archive: each byte is index times 131 plus
    // 7, modulo 256, so index 1 gives 138 and index 2 gives 13.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i * 131 + 7);

    const archivetest::Refusal cases[] = {
        {"a class outside the allowed set",
         "is not allowed",
         good,
         {"QelAlertNotification", "NSString", "NSArray", "QelNotificationAction"},
         {}},
        {"an analytics event on the notification link",
         "'GAEvent' is not allowed",
         archive(GAEvent::make("app", GAEvent::Action::alertCancel)),
         qelNotificationLinkClasses(),
         {}},
        {"a string where an action array belongs",
         "unexpected class 'NSString'",
         stringForActions,
         qelNotificationLinkClasses(),
         {}},
        {"a string inside the action array", "not an action", stringInsideActions, qelNotificationLinkClasses(), {}},
        {"a number where a title belongs",
         "unexpected class 'NSNumber'",
         numberForTitle,
         qelNotificationLinkClasses(),
         {}},
        {"a self-referencing reminder", "contains itself", selfReferencing, qelNotificationLinkClasses(), {}},
        {"truncated bytes",
         "bad trailer",
         std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() - 40),
         qelNotificationLinkClasses(),
         {}},
        {"random bytes", "not a binary property list", random, qelNotificationLinkClasses(), {}},
        {"an archive over the size limit", "over the limit", good, qelNotificationLinkClasses(), small},
    };
    archivetest::expectRefused(cases);

    // A subclass of an allowed class is allowed.
    auto accepted = KeyedUnarchiver::unarchivedObjectOfClasses(
        {"QelBannerNotification", "NSString", "NSArray", "QelNotificationAction"}, good);
    ASSERT_TRUE(accepted.ok()) << accepted.error()->description();
    EXPECT_TRUE(as<QelRemindNotification>(accepted.value()));
}

// setUserInfo keeps its own immutable copy: changing the mutable dictionary afterwards does not
// reach the notification, and the stored object reports NSDictionary.
TEST(NotificationRecords, SettersKeepTheirOwnCopy) {
    auto n = QelNotification::initWithIdentifier("n", QelNotificationType::leftovers);
    auto info = MutableDictionary::make({{"k", str("v")}});
    n->setUserInfo(info);
    info->setObject(str("changed"), "k");
    EXPECT_EQ(stringValue(n->userInfo()->objectForKey("k")), "v");
    EXPECT_EQ(n->userInfo()->className(), "NSDictionary");
}

// One thread alternates the close title between a 512- and a 256-character string, and the action
// list between 3 and 1 entries, while the main thread reads both; any other length means a read
// saw a partial write.
TEST(NotificationRecords, AlertMembersReadWholeValuesAcrossThreads) {
    auto alert = QelAlertNotification::initWithIdentifier("a", "t", "b", QelNotificationType::discount);
    const std::string a(256, 'a'), b(512, 'b');
    std::atomic<bool> torn{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            alert->setCloseButtonTitle(i % 2 ? a : b);
            alert->setAdditionalActions(
                QelNotificationActions(i % 2 ? 1 : 3, QelNotificationAction::initWithIdentifier("x", "y")));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto title = alert->closeButtonTitle();
        // A null title is allowed, since reads can come before the first write.
        if (title && *title != a && *title != b) torn = true;
        auto actions = alert->additionalActions();
        if (actions && actions->size() != 1 && actions->size() != 3) torn = true;
    }
    writer.join();
    EXPECT_FALSE(torn);
}

// Pins the service name and the keys shared with other processes.
TEST(NotificationRecords, IPCConstants) {
    EXPECT_EQ(kQelNotificationCenterClientServiceName(), "com.jx.qel.NotificationCenterClient");
    EXPECT_EQ(kRemovalApplicationID(), "removalApplicationID");
    EXPECT_EQ(kDiscountUserInfoKey, "discount");
    // The service name accessor returns the same object on every call.
    EXPECT_EQ(&kQelNotificationCenterClientServiceName(), &kQelNotificationCenterClientServiceName());
}

}  // namespace
