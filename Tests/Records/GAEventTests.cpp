/*
 * Tests the keyed-archive form of GAEvent records and the unsigned integer coder helpers. Events
 * are built with GAEvent::make and archived. Each archive is then either parsed and inspected as a
 * property list, or altered through edited() and decoded again with GAEvent as the only allowed
 * class. Together these check the keys written and how the decoder treats missing, renamed or
 * mistyped entries. The last test sends a small probe class through encodeUInt64 and
 * decodeUInt64ForKey to check full-range round trips and the value returned for an absent key.
 */
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <limits>

#include "../Support/ArchiveTestSupport.h"
#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"
#include "GAEvent.h"
#include "NSCoder+IntegerAdditions.h"

using namespace foundation;
using archivetest::archive;
using archivetest::edited;
using archivetest::objectOfClass;
using Action = GAEvent::Action;
using Value = GAEvent::Value;

namespace {

// Decodes with GAEvent as the only allowed class; in these tests an ok Result holding a null
// object is how a rejected event shows up, as opposed to a failed Result for a refused archive.
Result<ObjectPtr> decode(const std::vector<std::uint8_t>& bytes) {
    return KeyedUnarchiver::unarchivedObjectOfClasses({"GAEvent"}, bytes);
}

// Archives the event, then edits its GAEvent dictionary: key is pointed, by UID reference, at a
// string appended to the archive's objects, or is dropped when text is null.
std::vector<std::uint8_t> withText(const std::shared_ptr<GAEvent>& event, const char* key, const char* text) {
    return edited(archive(event), [&](plist_t r) {
        plist_t d = objectOfClass(r, "GAEvent");
        if (text) plist_dict_set_item(d, key, plist_new_uid(archivetest::append(r, plist_new_string(text))));
        else plist_dict_remove_item(d, key);
    });
}

// Pins the raw text of all 21 table rows in three ways: as stored in the archive, through rawValue
// and actionWithRawValue, and as a round trip over the enum's integer range up to its last case.
TEST(GAEventRecord, RawValuesAreExact) {
    const std::pair<Action, const char*> table[] = {
        {Action::firstLaunch, "firstLaunch"},
        {Action::firstScan, "firstScan"},
        {Action::firstScan_return, "firstScan_return"},
        {Action::firstClean, "firstClean"},
        {Action::firstClean_return, "firstClean_return"},
        {Action::emailEnteredInAlert, "email_received"},
        {Action::emailAlertClosed, "close_pop_up"},
        {Action::historyButton, "btn_History"},
        {Action::clickOnHelpCenter, "click_onHelpCenter"},
        {Action::clickOnButtonMemory, "cleanButton_memory"},
        {Action::alertCleanJunk, "alert_Clean_Junk"},
        {Action::alertCancel, "alert_Cancel"},
        {Action::alertRemoveSystemJunk, "alert_Remove_System_Junk"},
        {Action::alertRemoveLeftovers, "alert_Remove_Leftovers"},
        {Action::alertCleanRAM, "alert_Clean_RAM"},
        {Action::alertCheckDuplicates, "alert_Check_Duplicates"},
        {Action::alertManageFiles, "alert_Manage_Files"},
        {Action::alertUpdateZendroPro, "alert_Update_Zendro_pro"},
        {Action::notificationDiscount, "notification_discount"},
        {Action::notNowRemindTonight, "not_Now_Remind_Tonight"},
        {Action::notNowRemindTomorrow, "not_Now_Remind_Tomorrow"},
    };
    // Each raw value is what goes into the archive under "action".
    for (const auto& [action, raw] : table) {
        // The action is stored as a UID reference into the archive's object table, so the test
        // follows it to the string instead of reading the dictionary entry directly.
        plist_t root = archivetest::parse(archive(GAEvent::make("app", action)));
        plist_t ref = plist_dict_get_item(objectOfClass(root, "GAEvent"), "action");
        ASSERT_TRUE(ref) << raw;
        std::uint64_t uid = 0;
        plist_get_uid_val(ref, &uid);
        // plist_string_val_compare returns 0 only on an exact match, so a difference in letter
        // case fails here.
        EXPECT_EQ(plist_string_val_compare(
                      plist_array_get_item(archivetest::objects(root), static_cast<std::uint32_t>(uid)), raw),
                  0)
            << raw;
        plist_free(root);
    }
    for (const auto& [action, raw] : table) {
        EXPECT_EQ(GAEvent::rawValue(action), raw);
        EXPECT_EQ(GAEvent::actionWithRawValue(raw), action) << raw;
    }
    // Every case maps back to itself.
    for (int i = 0; i <= static_cast<int>(Action::notNowRemindTomorrow); ++i)
        EXPECT_EQ(GAEvent::actionWithRawValue(GAEvent::rawValue(static_cast<Action>(i))), static_cast<Action>(i));
    // Matching is case sensitive: this text differs from a real raw value only in letter case and
    // must map to no action.
    EXPECT_FALSE(GAEvent::actionWithRawValue("alert_update_zendro_pro"));
    // The empty text maps to no action as well.
    EXPECT_FALSE(GAEvent::actionWithRawValue(""));
}

// With only the two required members set, nothing is written for label, value, screenID or
// trackingPeriod, not even a null reference.
TEST(GAEventRecord, EncodesOnlyPresentMembers) {
    plist_t root = archivetest::parse(archive(GAEvent::make("app", Action::alertCancel)));
    plist_t dict = objectOfClass(root, "GAEvent");
    EXPECT_EQ(plist_dict_get_size(dict), 3u);  // "category", "action" and "$class"
    EXPECT_TRUE(plist_dict_get_item(dict, "category"));
    EXPECT_TRUE(plist_dict_get_item(dict, "action"));
    plist_free(root);
}

// The keys are a format shared with the peer: written and read under exactly these names.
TEST(GAEventRecord, ArchiveKeysOfEveryMember) {
    // Every optional member is set, with value as the checked kind in its unchecked state, so each
    // key must appear and resolve to a string.
    auto event =
        GAEvent::make("app", Action::alertManageFiles, "n7", Value::checked(Value::State::unchecked), "home", "week");
    plist_t root = archivetest::parse(archive(event));
    plist_t dict = objectOfClass(root, "GAEvent");
    // Follows the UID under key to the object table and returns its string, or a marker text when
    // the key is missing, is not a reference or points at a non-string, so a failure message shows
    // which step went wrong.
    auto textUnder = [&](const char* key) -> std::string {
        plist_t ref = plist_dict_get_item(dict, key);
        if (!ref || plist_get_node_type(ref) != PLIST_UID) return "<no reference>";
        std::uint64_t uid = 0;
        plist_get_uid_val(ref, &uid);
        plist_t value = plist_array_get_item(archivetest::objects(root), static_cast<std::uint32_t>(uid));
        if (plist_get_node_type(value) != PLIST_STRING) return "<not a text>";
        return plist_get_string_ptr(value, nullptr);
    };
    EXPECT_EQ(plist_dict_get_size(dict), 7u);  // the six members and "$class"
    EXPECT_EQ(textUnder("category"), "app");
    EXPECT_EQ(textUnder("action"), "alert_Manage_Files");
    EXPECT_EQ(textUnder("label"), "n7");
    // A checked value is archived as the text of its state.
    EXPECT_EQ(textUnder("value"), "unchecked");
    EXPECT_EQ(textUnder("screenID"), "home");
    EXPECT_EQ(textUnder("trackingPeriod"), "week");
    plist_free(root);

    // An archive that holds the optional members under these keys decodes them.
    auto bare = archive(GAEvent::make("app", Action::alertCancel));
    // Adds the four optional keys to an archive that lacked them, so decoding is tested apart from
    // what the encoder writes.
    auto full = edited(bare, [](plist_t r) {
        plist_t d = objectOfClass(r, "GAEvent");
        for (auto [key, text] : {std::pair{"label", "n9"}, std::pair{"value", "checked"},
                                 std::pair{"screenID", "results"}, std::pair{"trackingPeriod", "day"}})
            plist_dict_set_item(d, key, plist_new_uid(archivetest::append(r, plist_new_string(text))));
    });
    auto decoded = decode(full);
    ASSERT_TRUE(decoded.ok()) << decoded.error()->description();
    auto back = as<GAEvent>(decoded.value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->label(), "n9");
    // The text "checked" decodes to the checked kind, not to custom text.
    EXPECT_EQ(back->value(), Value::checked(Value::State::checked));
    EXPECT_EQ(back->screenID(), "results");
    EXPECT_EQ(back->trackingPeriod(), "day");
}

// Each case archives an event with the given value and compares what comes back; the last case
// shows the decoder classifies by the text, so custom("checked") returns as checked(checked).
TEST(GAEventRecord, RoundTripAndValueRules) {
    struct Case {
        std::optional<Value> value;
        std::optional<Value> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {Value::checked(Value::State::unchecked), Value::checked(Value::State::unchecked)},
        {Value::custom("free text"), Value::custom("free text")},
        {Value::custom("checked"), Value::checked(Value::State::checked)},  // the text decides
    };
    for (const auto& c : cases) {
        auto event = GAEvent::make("app", Action::notNowRemindTonight, "n1", c.value, "screen", "week");
        auto decoded = decode(archive(event));
        ASSERT_TRUE(decoded.ok());
        auto back = as<GAEvent>(decoded.value());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->category(), "app");
        EXPECT_EQ(back->action(), Action::notNowRemindTonight);
        EXPECT_EQ(back->label(), "n1");
        EXPECT_EQ(back->screenID(), "screen");
        EXPECT_EQ(back->trackingPeriod(), "week");
        EXPECT_EQ(back->value(), c.expected);
    }
    // stringRepresentation gives custom text unchanged and, for a checked value, the name of its
    // state.
    EXPECT_EQ(Value::custom("x").stringRepresentation(), "x");
    EXPECT_EQ(Value::checked(Value::State::checked).stringRepresentation(), "checked");
}

// The decoder checks that category is present and action is a known raw value; when either check
// fails the archive still decodes without error but yields a null object.
TEST(GAEventRecord, DecodingYieldsNoEventWithoutCategoryOrKnownAction) {
    auto event = GAEvent::make("app", Action::alertUpdateZendroPro, "n1");
    struct Case {
        const char* what;
        const char* key;
        const char* text;  // nullptr removes the key
    };
    const Case cases[] = {
        {"no category", "category", nullptr},
        {"no action", "action", nullptr},
        {"action differing in case", "action", "alert_Update_Zendro_Pro"},
        {"unknown action", "action", "alert_Dance"},
    };
    for (const auto& c : cases) {
        auto decoded = decode(withText(event, c.key, c.text));
        ASSERT_TRUE(decoded.ok()) << c.what;
        EXPECT_FALSE(decoded.value()) << c.what;
    }
    // Removing an optional key is not a refusal: the event decodes with an empty label.
    auto noLabel = decode(withText(event, "label", nullptr));
    ASSERT_TRUE(noLabel.ok() && noLabel.value());
    EXPECT_FALSE(as<GAEvent>(noLabel.value())->label());

    // Every key is read as a text only: anything else refuses the archive.
    auto numberCategory = edited(archive(event), [](plist_t r) {
        // A number in place of the category text makes the whole decode fail, unlike a missing
        // key, which only yields no object.
        plist_dict_set_item(objectOfClass(r, "GAEvent"), "category",
                            plist_new_uid(archivetest::append(r, plist_new_uint(1))));
    });
    EXPECT_FALSE(decode(numberCategory).ok());
}

// a and b differ only in value and trackingPeriod yet hash alike; c differs only in label and
// hashes differently.
TEST(GAEventRecord, HashIgnoresValueAndTrackingPeriod) {
    auto a = GAEvent::make("app", Action::alertCleanJunk, "n1", Value::custom("x"), "s", "day");
    auto b = GAEvent::make("app", Action::alertCleanJunk, "n1", Value::checked(Value::State::checked), "s", "week");
    auto c = GAEvent::make("app", Action::alertCleanJunk, "n2", Value::custom("x"), "s", "day");
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_NE(a->hash(), c->hash());
    EXPECT_FALSE(a->isEqual(*b));  // equality stays identity
}

// A minimal securely codable class for the unsigned helpers: it writes only value under "size",
// and reads back both "size" and "absent", a key that is never written.
class UnsignedProbe : public Object {
    QEL_OBJECT_CLASS("UnsignedProbe")
public:
    std::uint64_t value = 0;
    // Starts at 1, so the test can tell that decoding the absent key stored 0 rather than leaving
    // the default.
    std::uint64_t missing = 1;
    static bool supportsSecureCoding() { return true; }
    static ObjectPtr initWithCoder(Coder& coder) {
        auto p = std::make_shared<UnsignedProbe>();
        p->value = decodeUInt64ForKey(coder, "size");
        p->missing = decodeUInt64ForKey(coder, "absent");
        return p;
    }
    void encodeWithCoder(Coder& coder) const override { encodeUInt64(coder, value, "size"); }
};
// Registers the class with NSObject as its parent, so KeyedUnarchiver can build it by name.
QEL_REGISTER_CLASS(UnsignedProbe, "NSObject");

TEST(IntegerAdditions, UnsignedValuesRoundTripAsNumbers) {
    // Zero, a value above 32 bits, and the largest uint64, which exceeds the signed 64-bit range,
    // must all come back exactly.
    for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1} << 40, std::numeric_limits<std::uint64_t>::max()}) {
        auto probe = std::make_shared<UnsignedProbe>();
        probe->value = v;
        auto decoded = KeyedUnarchiver::unarchivedObjectOfClass("UnsignedProbe", archive(probe));
        ASSERT_TRUE(decoded.ok());
        auto back = as<UnsignedProbe>(decoded.value());
        EXPECT_EQ(back->value, v);
        // A key that was never written decodes as 0.
        EXPECT_EQ(back->missing, 0u);
    }
}

}  // namespace
