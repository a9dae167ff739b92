#include <sys/stat.h>

#include "XPCTestSupport.h"

using namespace xpctest;

namespace {

class RefusalTest : public ServiceFolders {
protected:
    std::string socketPath() { return plainDir + "/" + name; }

    // After whatever the raw peer did, a well-behaved client is still served.
    void expectListenerStillServes() {
        auto client = connect();
        client.proxy()->noteWithText("still here");
        ASSERT_TRUE(eventually([&] {
            for (std::size_t i = 0; i < server.accepted(); ++i)
                for (const auto& c : server.service(i)->snapshot())
                    if (c == "note still here") return true;
            return false;
        }));
    }
};

std::vector<std::uint8_t> lengthOnly(std::uint32_t announced, std::vector<std::uint8_t> rest = {}) {
    std::vector<std::uint8_t> out = {std::uint8_t(announced >> 24), std::uint8_t(announced >> 16),
                                     std::uint8_t(announced >> 8), std::uint8_t(announced)};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST_F(RefusalTest, BadFramesAreRefusedAndTheConnectionDropped) {
    auto probe = std::make_shared<Probe>();
    probe->text = "p";
    struct Case {
        const char* what;
        std::function<std::vector<std::uint8_t>()> bytes;
        bool closeAfter;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"garbage body",
         [] {
             return lengthOnly(6, {9, 9, 9, 9, 9, 9});
         },
         false, "malformed frame"},
        {"truncated frame",
         [] {
             return lengthOnly(100, {1, 0, 0});
         },
         true, "truncated frame"},
        {"oversized frame", [] { return lengthOnly(std::uint32_t(xpc::maximumMessageSize() + 1)); }, false,
         "size limit"},
        {"largest length prefix",
         [] {
             return lengthOnly(0xffffffffu, {1, 2, 3});
         },
         false, "size limit"},
        {"NUL byte in a selector",
         [] { return callFrame(std::string("noteWith\0Text:", 14), {archived(foundation::String::make("x"))}); }, false,
         "malformed frame (bad selector)"},
        {"line break in a selector",
         [] { return callFrame("noteWithText:\nxpc: forged", {archived(foundation::String::make("x"))}); }, false,
         "malformed frame (bad selector)"},
        {"unknown selector", [] { return callFrame("launchMissiles:", {archived(foundation::String::make("x"))}); },
         false, "unknown selector launchMissiles:"},
        {"disallowed class", [] { return callFrame("takeProbe:", {archived(std::make_shared<Stranger>())}); }, false,
         "argument 0 of takeProbe:"},
        {"argument not an archive",
         [] {
             return callFrame("noteWithText:", {std::vector<std::uint8_t>{'j', 'u', 'n', 'k'}});
         },
         false, "argument 0 of noteWithText:"},
        {"reply expected but none asked",
         [] { return callFrame("addWithNumber:reply:", {archived(foundation::num(1))}); }, false, "without a reply"},
        {"wrong argument count", [] { return callFrame("noteWithText:", {}); }, false, "0 arguments"},
        {"reply to nothing",
         [] {
             xpc::Message m;
             m.kind = xpc::Message::Kind::Reply;
             m.sequence = 77;
             return m.frame();
         },
         false, "reply to no message"},
    };
    listen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture logs;
        RawPeer peer(socketPath());
        ASSERT_TRUE(peer.connected());
        peer.write(c.bytes());
        if (c.closeAfter) peer.shutdownWrite();
        EXPECT_TRUE(peer.closedByPeer());
        ASSERT_TRUE(eventually([&] { return logs.contains(c.logged); })) << logs.all();
    }
    for (std::size_t i = 0; i < server.accepted(); ++i) EXPECT_EQ(server.service(i)->count(), 0u);
    expectListenerStillServes();
}

TEST_F(RefusalTest, AnArgumentThatDecodesToNoObjectDropsOnlyTheCall) {
    LogCapture logs;
    // NSString allowed for a probe argument: it decodes, but it is no probe.
    server.configure = [](const std::shared_ptr<xpc::Connection>& c) {
        c->exportedInterface()->setClasses({"XPCProbe", "NSString"}, "takeProbe:", 0, false);
    };
    listen();
    RawPeer peer(socketPath());
    auto noText = std::make_shared<Probe>();  // decodes to none: its text is missing
    auto good = std::make_shared<Probe>();
    good->text = "ok";
    peer.write(callFrame("takeProbe:", {std::nullopt}));
    peer.write(callFrame("takeProbe:", {archived(noText)}));
    peer.write(callFrame("takeProbe:", {archived(foundation::String::make("text"))}));
    peer.write(callFrame("takeProbe:", {archived(good)}));
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; }));
    EXPECT_EQ(server.service(0)->snapshot()[0], "probe XPCProbe ok");
    EXPECT_TRUE(logs.contains("call takeProbe: dropped"));
    EXPECT_FALSE(server.connection(0)->isInvalidated());
}

TEST_F(RefusalTest, ANotAllowedReplyValueFailsTheCallerAndDropsTheLink) {
    listen();
    auto client = connect();
    // The caller allows no URL in the reply.
    client.connection->remoteObjectInterface()->setClasses({"NSString"}, "locateWithName:reply:", 0, true);
    std::atomic<bool> replied{false};
    std::atomic<std::int64_t> code{0};
    auto proxy = xpc::proxyAs<ITestService>(
        client.connection->remoteObjectProxyWithErrorHandler([&](const foundation::ErrorPtr& e) { code = e->code(); }));
    proxy->locateWithName("x", [&](std::shared_ptr<foundation::URL>, foundation::ErrorPtr) { replied = true; });
    ASSERT_TRUE(eventually([&] { return client.invalidated->load() == 1; }));
    EXPECT_EQ(code.load(), xpc::kConnectionReplyInvalidError);
    EXPECT_FALSE(replied);
}

TEST_F(RefusalTest, AMessageOverTheLimitIsNotSent) {
    LogCapture logs;
    listen();
    auto client = connect();
    xpc::setMaximumMessageSize(512);
    client.proxy()->noteWithText(std::string(2000, 'x'));
    client.proxy()->noteWithText("small");
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; }));
    EXPECT_EQ(server.service(0)->snapshot()[0], "note small");
    EXPECT_TRUE(logs.contains("not sent"));
}

class ServiceFolderTest : public ServiceFolders {};

TEST_F(ServiceFolderTest, TheListenerMakesAPrivateFolderAndAPrivateSocket) {
    auto l = listen();
    ASSERT_TRUE(l->isListening());
    struct stat st {};
    ASSERT_EQ(::stat(plainDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat((plainDir + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    l->invalidate();
    EXPECT_NE(::lstat((plainDir + "/" + name).c_str(), &st), 0);
}

TEST_F(ServiceFolderTest, UnsafeFoldersAreRefused) {
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> make;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"writable by others",
         [](const std::string& d) {
             ::mkdir(d.c_str(), 0777);
             ::chmod(d.c_str(), 0777);
         },
         "writable by others"},
        {"a link",
         [this](const std::string& d) {
             std::string target = root + "/elsewhere";
             ::mkdir(target.c_str(), 0700);
             ::symlink(target.c_str(), d.c_str());
         },
         "symbolic link"},
        {"a file", [](const std::string& d) { std::fclose(std::fopen(d.c_str(), "w")); }, "not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all(plainDir, ec);
        std::filesystem::remove_all(root + "/elsewhere", ec);
        c.make(plainDir);
        LogCapture logs;
        auto l = xpc::Listener::initWithMachServiceName(name);
        l->resume();
        EXPECT_FALSE(l->isListening());
        EXPECT_TRUE(logs.contains(c.logged)) << logs.all();
        auto client = connect();
        EXPECT_TRUE(eventually([&] { return client.invalidated->load() == 1; }));
    }
    if (::geteuid() == 0) {
        std::error_code ec;
        std::filesystem::remove_all(plainDir, ec);
        ::mkdir(plainDir.c_str(), 0700);
        ASSERT_EQ(::chown(plainDir.c_str(), 65534, 65534), 0);
        LogCapture logs;
        auto l = xpc::Listener::initWithMachServiceName(name);
        l->resume();
        EXPECT_FALSE(l->isListening());
        EXPECT_TRUE(logs.contains("belongs to user 65534"));
    }
}

TEST_F(ServiceFolderTest, AStaleSocketOrALinkIsReplacedButALiveListenerIsKept) {
    ::mkdir(plainDir.c_str(), 0700);
    const std::string path = plainDir + "/" + name;
    {
        // A socket file whose listener is gone.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    auto first = listen();
    EXPECT_TRUE(first->isListening());
    auto second = xpc::Listener::initWithMachServiceName(name);
    {
        LogCapture logs;
        second->resume();
        EXPECT_FALSE(second->isListening());
        EXPECT_TRUE(logs.contains("another listener"));
    }
    first->invalidate();

    // A link at the socket path is removed, never followed.
    const std::string target = root + "/precious";
    std::fclose(std::fopen(target.c_str(), "w"));
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    auto third = listen();
    EXPECT_TRUE(third->isListening());
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST_F(ServiceFolderTest, APlainServiceRefusesAnotherUserAndAPrivilegedOneServesEveryone) {
    LogCapture logs;
    listen();
    listen(xpc::kConnectionPrivileged);
    // Pretend the listener's user is someone else: our own connection is then "another user".
    xpc::ServiceDirectory::setExpectedPeerUserForTesting(::geteuid() + 1);
    auto plain = connect();
    ASSERT_TRUE(eventually([&] { return logs.contains("refused a connection to " + name); })) << logs.all();
    EXPECT_TRUE(eventually([&] { return plain.invalidated->load() == 1; }));

    auto privileged = connect(xpc::kConnectionPrivileged);
    privileged.proxy()->hello();
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; }));
    struct stat st {};
    ASSERT_EQ(::lstat((privilegedDir + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_TRUE(server.connection(0)->isPrivileged());
}

TEST(ServiceDirectoryTest, NamesThatCouldLeaveTheFolderAreInvalid) {
    for (const char* bad : {"", ".", "..", "a/b", "../x", "sp ace"})
        EXPECT_FALSE(xpc::ServiceDirectory::isValidServiceName(bad)) << bad;
    EXPECT_TRUE(xpc::ServiceDirectory::isValidServiceName("com.jx.qel.NotificationCenterClient"));
}

TEST(MessageTest, FramesRoundTripAndTruncationsNeverParse) {
    xpc::Message m;
    m.kind = xpc::Message::Kind::Call;
    m.sequence = 9;
    m.selector = "a:b:";
    m.arguments = {std::vector<std::uint8_t>{1, 2, 3}, std::nullopt};
    auto frame = m.frame();
    std::string why;
    auto back = xpc::Message::parse(frame.data() + 4, frame.size() - 4, why);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->selector, "a:b:");
    EXPECT_EQ(back->sequence, 9u);
    ASSERT_EQ(back->arguments.size(), 2u);
    EXPECT_EQ(*back->arguments[0], (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(back->arguments[1]);
    for (std::size_t cut = 4; cut < frame.size(); ++cut)
        EXPECT_FALSE(xpc::Message::parse(frame.data() + 4, cut - 4, why)) << cut;

    // The reader gives whole bodies only, across any split.
    xpc::FrameReader reader;
    std::vector<std::uint8_t> body;
    std::size_t announced = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        EXPECT_EQ(reader.next(body, announced), xpc::FrameReader::Status::NeedMore);
        reader.feed(&frame[i], 1);
    }
    ASSERT_EQ(reader.next(body, announced), xpc::FrameReader::Status::Body);
    EXPECT_EQ(body.size(), frame.size() - 4);
}

}  // namespace
