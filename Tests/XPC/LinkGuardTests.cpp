// A plain (per-user) listener turns away another user's connection before its delegate hears of
// it, and says so; remembered argument archives belong to their own value, however long the
// prefix it shares with another.

#include <gtest/gtest.h>

#include "Foundation/KeyedArchiver.h"
#include "XPC/ArgumentCodec.h"
#include "XPCTestSupport.h"

using namespace xpctest;

namespace {

class PlainListenerTest : public ServiceFolders {};

TEST_F(PlainListenerTest, AnotherUsersConnectionIsRefusedAndLoggedBeforeTheDelegateIsAsked) {
    LogCapture logs;
    listen();
    const uid_t listenerUser = ::geteuid() + 1;  // our own connection is then another user's
    xpc::ServiceDirectory::setExpectedPeerUserForTesting(listenerUser);
    auto stranger = connect();
    stranger.proxy()->hello();
    const std::string line = "refused a connection to " + name + " from pid " + std::to_string(::getpid()) + ": user " +
                             std::to_string(::geteuid()) + " is not user " + std::to_string(listenerUser);
    ASSERT_TRUE(eventually([&] { return logs.contains(line); })) << logs.all();
    EXPECT_TRUE(eventually([&] { return stranger.invalidated->load() == 1; }));
    {
        std::lock_guard lock(server.m);
        EXPECT_EQ(server.asked, 0) << "the delegate never hears of it";
    }
    EXPECT_EQ(server.accepted(), 0u);

    // The listener's own user is served.
    xpc::ServiceDirectory::setExpectedPeerUserForTesting(::geteuid());
    auto own = connect();
    own.proxy()->hello();
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; }));
    EXPECT_EQ(logs.count("refused a connection to " + name), 1u);
}

TEST(RecentArchives, StringsWithALongCommonPrefixKeepTheirOwnArchives) {
    const foundation::ClassNameSet allowed{"NSString"};
    std::vector<std::string> texts;
    for (std::size_t length : {65u, 129u, 200u, 256u}) {
        std::string prefix(length - 1, 'p');
        texts.push_back(prefix + "a");
        texts.push_back(prefix + "b");
        texts.push_back(prefix);
        // Not plain printable text: these take the kept archives, not the short way.
        const std::size_t end = texts.size();
        for (std::size_t i = end - 3; i < end; ++i) texts.push_back("\t" + texts[i].substr(1));
    }
    for (int round = 0; round < 3; ++round) {
        for (const auto& text : texts) {
            SCOPED_TRACE(std::to_string(text.size()) + " bytes ending in " + text.back());
            auto value = foundation::String::make(text);
            auto bytes = xpc::ArgumentCodec::encode(value);
            ASSERT_TRUE(bytes);
            EXPECT_EQ(bytes.value(), foundation::KeyedArchiver::archivedDataWithRootObject(value, true).value());
            auto back = xpc::ArgumentCodec::decode(bytes.value(), allowed);
            ASSERT_TRUE(back);
            auto string = std::dynamic_pointer_cast<foundation::String>(back.value());
            ASSERT_TRUE(string);
            EXPECT_TRUE(string->value() == text);
        }
    }
}

}  // namespace
