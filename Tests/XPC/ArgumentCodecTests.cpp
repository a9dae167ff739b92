// Arguments are archived once per value and thread and the archive reused: a reused archive must
// be the one of that very value, never of one that merely looks alike. Archives decoded before
// are recognised the same way: a value decoded again is the one of those very bytes, and only
// where the classes allowed now let it through. Short strings are archived and read without the
// property-list library; what comes out must be what the archiver and the decoder make.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"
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

TEST(ArgumentCodec, AnArchiveDecodedBeforeIsStillCheckedAgainstTheClassesAllowedNow) {
    const foundation::ClassNameSet both{"NSString", "NSNumber"};
    const foundation::ClassNameSet strings{"NSString"};
    const foundation::ClassNameSet numbers{"NSNumber"};
    const foundation::ClassNameSet none{};
    struct Case {
        ObjectPtr value;
        const foundation::ClassNameSet* allowed;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {String::make("id.1"), &both, true},    {String::make("id.1"), &numbers, false},
        {String::make("id.1"), &strings, true}, {String::make("id.1"), &none, false},
        {Number::make(true), &both, true},      {Number::make(true), &strings, false},
        {Number::make(true), &numbers, true},   {Number::make(true), &none, false},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.value->description() + " with " + std::to_string(c.allowed->size()) + " classes allowed");
            auto bytes = xpc::ArgumentCodec::encode(c.value);
            ASSERT_TRUE(bytes);
            // First with every class allowed, so that the bytes are known when the case's own set comes.
            ASSERT_TRUE(xpc::ArgumentCodec::decode(bytes.value(), both));
            auto back = xpc::ArgumentCodec::decode(bytes.value(), *c.allowed);
            ASSERT_EQ(static_cast<bool>(back), c.decodes);
            if (!c.decodes) continue;
            ASSERT_TRUE(back.value());
            EXPECT_TRUE(back.value()->isEqual(*c.value));
            EXPECT_EQ(back.value()->className(), c.value->className());
        }
    }
}

// Every length the short way covers and either side of it, the archive's own key strings (which an
// archive may share with the value), and strings that are not plain printable text.
std::vector<std::string> stringsOfEveryShape() {
    std::vector<std::string> all;
    for (std::size_t n = 0; n <= 260; ++n) all.push_back(std::string(n, static_cast<char>('a' + n % 26)));
    for (const char* key : {"$null", "$archiver", "NSKeyedArchiver", "$version", "$objects", "$top", "root",
                            "NS.string", "$class", "$classes", "$classname", "NSString", "~", "}", "a~", "~~~~"})
        all.emplace_back(key);
    all.emplace_back("com.jx.qel.notification.1");
    all.emplace_back("tab\there");
    all.emplace_back("line\n");
    all.emplace_back("caf\xc3\xa9");
    all.emplace_back(std::string("nul\0inside", 10));
    all.emplace_back("\x7f");
    return all;
}

TEST(ArgumentCodec, ShortStringsAreArchivedAndReadAsTheArchiverAndTheDecoderDo) {
    const foundation::ClassNameSet allowed{"NSString"};
    for (const auto& text : stringsOfEveryShape()) {
        SCOPED_TRACE("\"" + text + "\" (" + std::to_string(text.size()) + " bytes)");
        auto value = String::make(text);
        auto fresh = foundation::KeyedArchiver::archivedDataWithRootObject(value, true);
        auto bytes = xpc::ArgumentCodec::encode(value);
        // What the archiver refuses (a NUL inside) is refused here too.
        ASSERT_EQ(static_cast<bool>(bytes), static_cast<bool>(fresh));
        if (!fresh) continue;
        EXPECT_EQ(bytes.value(), fresh.value());
        auto back = xpc::ArgumentCodec::decode(fresh.value(), allowed);
        ASSERT_TRUE(back);
        ASSERT_TRUE(back.value());
        EXPECT_TRUE(back.value()->isEqual(*value));
    }
}

// An archive that differs from a string's anywhere, inside the string or around it, is read as the
// decoder reads it: the same value, or a refusal.
TEST(ArgumentCodec, AnArchiveChangedAnywhereIsReadAsTheDecoderReadsIt) {
    const foundation::ClassNameSet allowed{"NSString", "NSNumber"};
    for (const std::string& text :
         {std::string("com.jx.qel.notification.1"), std::string("x"), std::string(200, 'q')}) {
        auto archive = foundation::KeyedArchiver::archivedDataWithRootObject(String::make(text), true);
        ASSERT_TRUE(archive);
        for (std::size_t at = 0; at < archive.value().size(); ++at) {
            for (std::uint8_t to : {std::uint8_t{0x00}, std::uint8_t{0x0a}, std::uint8_t{0x7f}, std::uint8_t{0x80},
                                    std::uint8_t{0xff}, static_cast<std::uint8_t>(archive.value()[at] ^ 1)}) {
                auto changed = archive.value();
                if (changed[at] == to) continue;
                changed[at] = to;
                SCOPED_TRACE(text + ": byte " + std::to_string(at) + " made " + std::to_string(to));
                auto expected = foundation::KeyedUnarchiver::unarchivedObjectOfClasses(allowed, changed);
                auto got = xpc::ArgumentCodec::decode(changed, allowed);
                ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(expected));
                if (!expected) continue;
                ASSERT_EQ(static_cast<bool>(got.value()), static_cast<bool>(expected.value()));
                if (!expected.value()) continue;
                EXPECT_EQ(got.value()->className(), expected.value()->className());
                EXPECT_TRUE(got.value()->isEqual(*expected.value()));
            }
        }
        // Cut short or with a byte more.
        for (std::size_t size : {archive.value().size() - 1, archive.value().size() + 1}) {
            auto changed = archive.value();
            changed.resize(size, 0);
            auto expected = foundation::KeyedUnarchiver::unarchivedObjectOfClasses(allowed, changed);
            EXPECT_EQ(static_cast<bool>(xpc::ArgumentCodec::decode(changed, allowed)), static_cast<bool>(expected));
        }
    }
}

}  // namespace
