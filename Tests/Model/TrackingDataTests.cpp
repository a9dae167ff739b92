/*
 * Checks that a tracking record of eleven optional texts and a retrieved flag survives a keyed
 * archive round trip, and that its archives agree with an independent Python plist reader in both
 * directions. filled() sets every text to its field name plus "-value", so each expected value in
 * the tests can be traced to one constructor argument. The Python tests are reported as skipped
 * when python3 with plistlib is missing.
 */
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "QelMTrackingData.h"

using namespace foundation;

namespace {

// The texts are passed in the order the constructor declares them; only retrieved varies, so the
// flag can be checked both as true and as false.
std::shared_ptr<QelMTrackingData> filled(bool retrieved) {
    return QelMTrackingData::initWithClientID("clientID-value", "campaignID-value", "campaignSource-value",
                                              "campaignMedium-value", "campaignKeyword-value", "campaignContent-value",
                                              "googleAdWordsID-value", "documentReferrer-value", "utmDevice-value",
                                              "utmMatchType-value", "utmAdGroup-value", retrieved);
}

TEST(QelMTrackingData, RoundTrips) {
    // The all-absent record shows that nullopt texts come back as nullopt rather than as empty
    // strings, and that retrieved true is kept.
    auto empty = as<QelMTrackingData>(modeltest::roundTrip(QelMTrackingData::initWithClientID(
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, true)));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->retrieved());
    EXPECT_EQ(empty->clientID(), std::nullopt);
    EXPECT_EQ(empty->utmAdGroup(), std::nullopt);

    auto original = filled(false);
    // The ASSERT stops the test before the field checks if the round trip gives back no
    // QelMTrackingData.
    auto back = as<QelMTrackingData>(modeltest::roundTrip(original));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->campaignID(), "campaignID-value");
    EXPECT_EQ(back->documentReferrer(), "documentReferrer-value");
    EXPECT_EQ(back->utmAdGroup(), "utmAdGroup-value");
    EXPECT_FALSE(back->retrieved());
    // Equal only to itself.
    EXPECT_FALSE(back->isEqual(*original));
    EXPECT_TRUE(original->isEqual(*original));
}

TEST(IndependentReader, TrackingArchiveHasItsKeysInOrder) {
    if (!modeltest::havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    // checkWithPython returns 0 when the named check accepts the archive; filled(true) gives the
    // reader a record whose every key holds a text.
    EXPECT_EQ(modeltest::checkWithPython("check-tracking", filled(true)), 0);
    // Absent texts are references to $null under their keys, not left out.
    EXPECT_EQ(
        modeltest::checkWithPython("check-tracking-empty", QelMTrackingData::initWithClientID(
                                                               std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                               std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                               std::nullopt, std::nullopt, std::nullopt, true)),
        0);
}

TEST(IndependentReader, TrackingRecordDecodesEachOfItsTexts) {
    if (!modeltest::havePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
    // The builder stores "text 1" ... "text 11" under the keys in their declared order.
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses(modeltest::modelClasses(),
                                                              modeltest::builtByPython("build-tracking"));
    ASSERT_TRUE(decoded.ok()) << decoded.error()->description();
    auto record = as<QelMTrackingData>(decoded.value());
    ASSERT_NE(record, nullptr);
    // Each text's number matches its position in the constructor, so two swapped keys show up as
    // two failing lines.
    EXPECT_EQ(record->clientID(), "text 1");
    EXPECT_EQ(record->campaignID(), "text 2");
    EXPECT_EQ(record->campaignSource(), "text 3");
    EXPECT_EQ(record->campaignMedium(), "text 4");
    EXPECT_EQ(record->campaignKeyword(), "text 5");
    EXPECT_EQ(record->campaignContent(), "text 6");
    EXPECT_EQ(record->googleAdWordsID(), "text 7");
    EXPECT_EQ(record->documentReferrer(), "text 8");
    EXPECT_EQ(record->utmDevice(), "text 9");
    EXPECT_EQ(record->utmMatchType(), "text 10");
    EXPECT_EQ(record->utmAdGroup(), "text 11");
    EXPECT_TRUE(record->retrieved());
}

}  // namespace
