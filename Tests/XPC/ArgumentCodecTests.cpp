// Arguments are archived once per value and thread and the archive reused: a reused archive must
// be the one of that very value, never of one that merely looks alike.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/KeyedArchiver.h"
#include "Foundation/Values.h"
#include "XPC/ArgumentCodec.h"

namespace {

using foundation::Number;
using foundation::ObjectPtr;
using foundation::String;

TEST(ArgumentCodec, RepeatedAndLookAlikeValuesKeepTheirOwnArchives) {
    std::vector<ObjectPtr> sequence = {
        String::make("a"),
        String::make("b"),
        String::make("a"),
        Number::make(true),
        Number::make(1),
        Number::make(std::uint64_t{1}),
        Number::make(1.0),
        Number::make(true),
        Number::make(false),
        Number::make(0),
        Number::make(false),
        Number::make(0.0),
        Number::make(-0.0),
        Number::make(0.0),
        Number::make(-0.0),
        String::make(std::string(300, 'x')),
        String::make(std::string(300, 'x')),
        String::make(""),
        String::make("1"),
    };
    // More distinct values than are kept, then the first ones again.
    for (int i = 0; i < 20; ++i) sequence.push_back(String::make("id." + std::to_string(i)));
    sequence.push_back(String::make("a"));
    sequence.push_back(Number::make(1));
    sequence.push_back(Number::make(true));

    const foundation::ClassNameSet allowed{"NSString", "NSNumber"};
    for (int round = 0; round < 2; ++round) {
        for (const auto& value : sequence) {
            SCOPED_TRACE(value->description() + " (" + std::string(value->className()) + ")");
            auto bytes = xpc::ArgumentCodec::encode(value);
            ASSERT_TRUE(bytes);
            auto fresh = foundation::KeyedArchiver::archivedDataWithRootObject(value, true);
            ASSERT_TRUE(fresh);
            EXPECT_EQ(bytes.value(), fresh.value());
            auto back = xpc::ArgumentCodec::decode(bytes.value(), allowed);
            ASSERT_TRUE(back);
            ASSERT_TRUE(back.value());
            EXPECT_TRUE(back.value()->isEqual(*value));
            if (auto n = std::dynamic_pointer_cast<Number>(value)) {
                auto m = std::dynamic_pointer_cast<Number>(back.value());
                ASSERT_TRUE(m);
                EXPECT_EQ(m->isBool(), n->isBool());
                EXPECT_EQ(m->isFloatingPoint(), n->isFloatingPoint());
            }
        }
    }
}

}  // namespace
