/*
 * Checks the runtime object layer. Kind tests walk the registered superclass chain, and the typed
 * value readers return nothing rather than convert across kinds. Dates describe themselves in UTC,
 * and an error with no description builds one from its domain and code.
 */
#include <gtest/gtest.h>

#include "Foundation/Error.h"
#include "Foundation/Values.h"

using namespace foundation;

TEST(Object, KindTestsFollowTheRegisteredSuperclassChain) {
    ObjectPtr array = MutableArray::make();
    EXPECT_TRUE(isKind<Array>(array));
    EXPECT_TRUE(array->isKindOfClass("NSObject"));
    EXPECT_FALSE(isKind<Dictionary>(array));
    // The chain starts at the class itself and climbs to the root class.
    EXPECT_EQ(ClassRegistry::shared().chain("NSMutableArray"),
              (std::vector<std::string>{"NSMutableArray", "NSArray", "NSObject"}));
}

TEST(Values, DynamicReadsNeverCrossKinds) {
    EXPECT_EQ(stringValue(str("a")), "a");
    // A number is never read as a string, nor a string as a number.
    EXPECT_EQ(stringValue(num(3)), std::nullopt);
    EXPECT_EQ(doubleValue(str("3")), std::nullopt);
    EXPECT_EQ(doubleValue(Number::make(2.5)), 2.5);
    // A number made from an integer is not a boolean, even when it is 1.
    EXPECT_EQ(boolValue(num(1)), std::nullopt);
    EXPECT_EQ(boolValue(Number::make(true)), true);
}

TEST(Values, DateDescriptionIsUtc) { EXPECT_EQ(Date(0).description(), "2001-01-01 00:00:00 +0000"); }

TEST(Error, DefaultDescriptionNamesDomainAndCode) {
    auto e = Error::make("NSCocoaErrorDomain", 4);
    // The curly apostrophe is part of the expected text.
    EXPECT_EQ(e->description(),
              "Error Domain=NSCocoaErrorDomain Code=4 \"The operation couldn\u2019t be completed. (NSCocoaErrorDomain "
              "error 4.)\"");
}
