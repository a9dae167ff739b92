// The link's diagnostics: one line each, on standard error unless a test takes them, with
// whatever a peer chose escaped.

#include "XPCTestSupport.h"

using namespace xpctest;

namespace {

// A record whose class name carries a line break and the start of a forged line.
class Forger : public foundation::Object {
    QEL_OBJECT_CLASS("Evil\nxpc: forged record")
public:
    static bool supportsSecureCoding() { return true; }
};
QEL_REGISTER_CLASS(Forger, "NSObject");

TEST(LogTest, EscapesLineBreaksControlCharactersAndBackslashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text", "plain text"},
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"already \\n escaped", "already \\\\n escaped"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(xpc::escapeForLog(in), out) << out;
}

TEST(LogTest, ByDefaultEachDiagnosticIsOneLineOnStandardError) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    int saved = ::dup(STDERR_FILENO);
    ::dup2(p[1], STDERR_FILENO);
    xpc::log("first\nxpc: second");
    xpc::log("third");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(p[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    EXPECT_EQ(got, "xpc: first\\nxpc: second\nxpc: third\n");
}

TEST(LogTest, ReplacingTheHandlerWaitsForItsCallsInFlight) {
    // What a test's handler refers to goes once the handler is replaced; a line that the link
    // logs at that moment must not reach it afterwards.
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, open = false;
    xpc::setLogHandler([&](const std::string&) {
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    });
    std::thread logger([] { xpc::log("a line in flight"); });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
    }
    std::atomic<bool> replaced{false};
    std::thread replacer([&] {
        xpc::setLogHandler(nullptr);
        replaced = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(replaced.load()) << "the handler was replaced while still running";
    {
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    replacer.join();
    logger.join();
    EXPECT_TRUE(replaced.load());
}

class LogRefusalTest : public ServiceFolders {};

TEST_F(LogRefusalTest, AClassNameWithALineBreakStaysInsideItsLine) {
    LogCapture logs;
    listen();
    RawPeer peer(plainDir + "/" + name);
    ASSERT_TRUE(peer.connected());
    auto bytes = archived(std::make_shared<Forger>());
    ASSERT_FALSE(bytes.empty());
    peer.write(callFrame("takeProbe:", {bytes}));
    ASSERT_TRUE(peer.closedByPeer());
    ASSERT_TRUE(eventually([&] { return logs.contains("Evil\\nxpc: forged record"); })) << logs.all();
    // No captured line holds a line break of its own.
    EXPECT_FALSE(logs.contains("\n"));
}

}  // namespace
