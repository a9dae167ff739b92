/*
 * Checks that a volume record of three counts encodes as JSON with its keys in a fixed order and
 * decodes back equal. It also checks that decoding reports a Cocoa coder error for a value that is
 * missing, mistyped or out of range. The volume table keeps only mounted volumes that answered
 * with all three values and a total capacity above zero; a later entry for the same path replaces
 * an earlier one.
 */
#include "VolumeStatistics.h"

#include <gtest/gtest.h>

#include "JSONKeyedCoder.h"

TEST(VolumeStatistics, EncodesTheThreeKeysInOrderAndDecodesBack) {
    // The fields are resource count, total capacity and available capacity, the order the encoded
    // text shows.
    VolumeStatistics record{7, 200, 50};
    JSONKeyedEncoder encoder;
    // A null result from encode means success.
    EXPECT_EQ(record.encode(encoder), nullptr);
    EXPECT_EQ(encoder.text(), R"({"resourceCount":7,"totalCapacity":200,"availableCapacity":50})");
    auto decoder = JSONKeyedDecoder::make(encoder.text());
    ASSERT_TRUE(decoder.ok());
    auto decoded = VolumeStatistics::initFrom(*decoder.value());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), record);
}

TEST(VolumeStatistics, DecodingFailsOnAMissingOrMistypedValue) {
    struct Case {
        const char* text;
        std::int64_t code;
    };
    // A missing key gives value-not-found. A string, a fraction, a boolean or
    // 18446744073709551615, which is beyond the signed 64-bit range, each give read-corrupt.
    const Case cases[] = {
        {R"({"resourceCount":7,"totalCapacity":200})", foundation::CocoaError::CoderValueNotFound},
        {R"({"resourceCount":7,"totalCapacity":"200","availableCapacity":50})",
         foundation::CocoaError::CoderReadCorrupt},
        {R"({"resourceCount":7.5,"totalCapacity":200,"availableCapacity":50})",
         foundation::CocoaError::CoderReadCorrupt},
        {R"({"resourceCount":true,"totalCapacity":200,"availableCapacity":50})",
         foundation::CocoaError::CoderReadCorrupt},
        {R"({"resourceCount":18446744073709551615,"totalCapacity":1,"availableCapacity":1})",
         foundation::CocoaError::CoderReadCorrupt},
    };
    for (const auto& c : cases) {
        auto decoder = JSONKeyedDecoder::make(c.text);
        ASSERT_TRUE(decoder.ok()) << c.text;
        auto decoded = VolumeStatistics::initFrom(*decoder.value());
        ASSERT_FALSE(decoded.ok()) << c.text;
        EXPECT_EQ(decoded.error()->code(), c.code) << c.text;
        EXPECT_EQ(decoded.error()->domain(), foundation::kCocoaErrorDomain);
    }
    // The decoder itself refuses a top-level array and text cut short, before any record is read.
    EXPECT_FALSE(JSONKeyedDecoder::make("[1,2]").ok());
    EXPECT_FALSE(JSONKeyedDecoder::make("{").ok());
}

TEST(Volumes, KeepsVolumesWithAllValuesAndATotalAboveZero) {
    using foundation::MountedVolume;
    using foundation::VolumeResourceValues;
    std::vector<MountedVolume> mounted = {
        {"/", VolumeResourceValues{1000, 0, 10}},  // nothing available: kept
        {"/proc", VolumeResourceValues{0, 0, 0}},  // no capacity: left out
        {"/partial", VolumeResourceValues{100, std::nullopt, 1}},
        {"/silent", std::nullopt},  // did not answer
        {"/twice", VolumeResourceValues{10, 5, 1}},
        {"/twice", VolumeResourceValues{20, 6, 2}},  // the later one wins
    };
    auto table = Volumes::all(mounted);
    // "/proc" has no capacity, "/partial" lacks one value and "/silent" gave nothing, so only "/"
    // and "/twice" remain.
    ASSERT_EQ(table.size(), 2u);
    // Resource values list total, available and count, while the record lists count, total and
    // available, so {1000, 0, 10} becomes {10, 1000, 0}.
    EXPECT_EQ(table.at("/").second, (VolumeStatistics{10, 1000, 0}));
    // The first half of each entry is a file URL for the mount path.
    EXPECT_EQ(table.at("/twice").first->path(), "/twice");
    EXPECT_TRUE(table.at("/twice").first->isFileURL());
    EXPECT_EQ(table.at("/twice").second, (VolumeStatistics{2, 20, 6}));
}

TEST(Volumes, AllListsTheMachinesVolumes) {
    // Reads the real machine's mounts, so it can only check the rules every kept entry must meet.
    auto table = Volumes::all();
    EXPECT_FALSE(table.empty());
    for (const auto& [path, entry] : table) {
        EXPECT_GT(entry.second.totalCapacity, 0) << path;
        EXPECT_GE(entry.second.availableCapacity, 0) << path;
    }
}
