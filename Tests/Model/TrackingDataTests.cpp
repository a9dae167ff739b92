#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "QelMTrackingData.h"

using namespace foundation;

namespace {

std::shared_ptr<QelMTrackingData> filled(bool retrieved) {
    return QelMTrackingData::initWithClientID("clientID-value", "campaignID-value", "campaignSource-value",
                                              "campaignMedium-value", "campaignKeyword-value", "campaignContent-value",
                                              "googleAdWordsID-value", "documentReferrer-value", "utmDevice-value",
                                              "utmMatchType-value", "utmAdGroup-value", retrieved);
}

TEST(QelMTrackingData, RoundTrips) {
    auto empty = as<QelMTrackingData>(modeltest::roundTrip(QelMTrackingData::initWithClientID(
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, true)));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->retrieved());
    EXPECT_EQ(empty->clientID(), std::nullopt);
    EXPECT_EQ(empty->utmAdGroup(), std::nullopt);

    auto original = filled(false);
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
    EXPECT_EQ(modeltest::checkWithPython("check-tracking", filled(true)), 0);
}

}  // namespace
