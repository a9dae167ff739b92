// The user's action on a banner, end to end: QelNotificationCenter against qel-notification-peer,
// with the stand-in main application installed in a private platform root. The headless toolkit
// clicks the action button once the window is on screen.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../Support/ChildProcess.h"
#include "../Support/TempRoot.h"

namespace fs = std::filesystem;
using e2e::Child;
using e2e::eventually;

namespace {

class RoutingE2E : public ::testing::Test {
protected:
    void SetUp() override {
        root = folder.path;
        fs::create_directories(root + "/home");
        fs::create_directories(root + "/tools");
        fs::create_directories(root + "/platform/Applications");
        fs::copy(QEL_MAIN_APP_BUNDLE, root + "/platform/Applications/Qel.app", fs::copy_options::recursive);
        appLog = root + "/main-app.log";
        set("QEL_SERVICE_DIR", root + "/services");
        set("HOME", root + "/home");
        set("QEL_PLATFORM_ROOT", root + "/platform");
        set("QEL_TOOL_ROOT", root + "/tools");
        set("QEL_MAIN_APP_LOG", appLog);
        set("QEL_HEADLESS_CLICK", "actionButton");
        set("QEL_HEADLESS_CLICK_DELAY", "0.3");
        environment.unset("DISPLAY");
    }
    void set(const char* name, const std::string& value) { environment.set(name, value); }
    std::string mainAppLog() const {
        std::ifstream in(appLog);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static constexpr const char* kPeer = QEL_BINARY_DIR "/Tools/NotificationPeer/qel-notification-peer";
    static constexpr const char* kProgram = QEL_BINARY_DIR "/Applications/QelNotificationCenter";
    static constexpr const char* kBanner =
        R"({"call":"scheduleWithNotification:","notification":{"class":"QelDefaultNotification","identifier":"n1","type":1,"title":"Junk found","inforamtiveText":"2 GB can be cleaned","actionButtonTitle":"Clean"}})";
    std::string root, appLog;
    e2e::TempDir folder{"qel-routing-e2e", 0700, "/tmp"};
    e2e::ScopedEnvironment environment;
};

}  // namespace

// Without a handler registered for n1, the click is reported to the peer as exactly one
// sendWithEvent: carrying action alert_Clean_Junk and label n1. No handleActionForNotification:
// reaches the peer, and the main application's log ends up holding one URL line.
TEST_F(RoutingE2E, WithoutAHandlerTheMainApplicationGetsTheCommandAndThePeerTheEvent) {
    Child peer(kPeer);
    Child program(kProgram);
    // The banner is sent only after the peer reports setupConnection, so the program is already
    // linked to the peer when the banner arrives.
    ASSERT_TRUE(peer.waitFor("{\"received\":\"setupConnection\"}", 30));
    peer.send(kBanner);
    ASSERT_TRUE(peer.waitFor("\"received\":\"sendWithEvent:\"", 30));
    EXPECT_EQ(peer.count(R"("action":"alert_Clean_Junk")"), 1);
    EXPECT_EQ(peer.count(R"("label":"n1")"), 1);
    EXPECT_EQ(peer.count("handleActionForNotification:"), 0);
    // The URL is written by another process at its own pace, so the test polls until the file has
    // content instead of reading it once.
    ASSERT_TRUE(eventually([&] { return !mainAppLog().empty(); }, 30));
    EXPECT_EQ(mainAppLog(), "comjxqelurlscheme://com.jx.qel/openAssistantHome\n");
}

// With a handler registered for n1, the click reaches the peer only as
// handleActionForNotification: for n1. No analytics event is sent and the main application's log
// stays empty.
TEST_F(RoutingE2E, WithARegisteredHandlerOnlyThePeerHearsOfTheAction) {
    Child peer(kPeer);
    Child program(kProgram);
    ASSERT_TRUE(peer.waitFor("{\"received\":\"setupConnection\"}", 30));
    // The registration goes down the same channel before the banner, so it is in place by the time
    // the headless click happens.
    peer.send(R"({"call":"registerRemoteHandlerForNotificationIdentifier:","identifier":"n1"})");
    peer.send(kBanner);
    ASSERT_TRUE(peer.waitFor("\"received\":\"handleActionForNotification:\"", 30));
    EXPECT_EQ(peer.count(R"("identifier":"n1")"), 1);
    EXPECT_EQ(peer.count("sendWithEvent:"), 0);
    // The window has closed and nothing was started: no URL reached the main application.
    program.stop();
    EXPECT_EQ(mainAppLog(), "");
}

// The user closes the banner: a registered peer hears the close; without a registration the
// peer gets the cancel event instead.
TEST_F(RoutingE2E, TheUsersCloseReachesTheRegisteredPeerOrBecomesTheCancelEvent) {
    set("QEL_HEADLESS_CLICK", "closeButton");
    // Both cases run in one test, with fresh children on each turn. SCOPED_TRACE tags every
    // failure with the case. The closeButton click set above applies to both turns, and both share
    // the one log file, which must stay empty.
    for (bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "not registered");
        Child peer(kPeer);
        Child program(kProgram);
        ASSERT_TRUE(peer.waitFor("{\"received\":\"setupConnection\"}", 30));
        if (registered) peer.send(R"({"call":"registerRemoteHandlerForNotificationIdentifier:","identifier":"n1"})");
        peer.send(kBanner);
        if (registered) {
            // Dumping the peer's output on failure shows which message came instead.
            ASSERT_TRUE(peer.waitFor("\"received\":\"handleCloseForNotification:\"", 30)) << peer.output();
            EXPECT_EQ(peer.count(R"("identifier":"n1")"), 1);
        } else {
            ASSERT_TRUE(peer.waitFor("\"received\":\"sendWithEvent:\"", 30)) << peer.output();
            EXPECT_EQ(peer.count(R"("action":"alert_Cancel")"), 1);
            EXPECT_EQ(peer.count(R"("label":"n1")"), 1);
            EXPECT_EQ(peer.count(R"("category":"app")"), 1);
        }
        // After the close, validation must answer false for n1, since the closed notification is
        // no longer known to the program.
        peer.send(R"({"call":"validateNotificationWithId:completionHandler:","identifier":"n1"})");
        ASSERT_TRUE(peer.waitFor("\"reply\":\"validateNotificationWithId:completionHandler:\"", 30));
        EXPECT_EQ(peer.count(R"("value":false)"), 1) << "closed, it is gone";
        EXPECT_EQ(peer.count("handleActionForNotification:"), 0);
        // The message of the other path must be absent. With a registration no cancel event is
        // sent, and without one no close is routed to the peer.
        EXPECT_EQ(peer.count(registered ? "sendWithEvent:" : "handleCloseForNotification:"), 0);
        program.stop();
        EXPECT_EQ(mainAppLog(), "");
    }
}

// Updates of the banner on screen, of every record class, keep the program's link to the peer.
TEST_F(RoutingE2E, UpdatesOfTheNotificationOnScreenKeepTheLink) {
    set("QEL_HEADLESS_CLICK", "");
    // This test expects b1 still to be valid after all the updates, so the click variable is
    // emptied above before the children start.
    Child peer(kPeer);
    Child program(kProgram);
    ASSERT_TRUE(peer.waitFor("{\"received\":\"setupConnection\"}", 30));
    // deliverWithNotification: puts banner b1 on screen. The four updates that follow reuse its
    // identifier, each with a different record class and new texts.
    peer.send(
        R"({"call":"deliverWithNotification:","notification":{"class":"QelBannerNotification","identifier":"b1","type":1,"title":"Junk","inforamtiveText":"2 GB","userInfo":{"k":"v"}}})");
    for (const char* cls :
         {"QelBannerNotification", "QelDefaultNotification", "QelRemindNotification", "QelAlertNotification"})
        peer.send(std::string(R"({"call":"updateWithNotification:","notification":{"class":")") + cls +
                  R"(","identifier":"b1","type":1,"title":"Junk again","inforamtiveText":"3 GB"}})");
    peer.send(R"({"call":"validateNotificationWithId:completionHandler:","identifier":"b1"})");
    ASSERT_TRUE(peer.waitFor("\"reply\":\"validateNotificationWithId:completionHandler:\"", 30)) << peer.output();
    EXPECT_EQ(peer.count(R"("value":true)"), 1);
    peer.send(R"({"call":"removeWithNotificationIdentifier:","identifier":"b1"})");
    peer.send(R"({"call":"validateNotificationWithId:completionHandler:","identifier":"b1"})");
    // The output already holds the reply to the first validation, which alone would satisfy a wait
    // with no count, so this wait is given the count 2.
    ASSERT_TRUE(peer.waitFor("\"reply\":\"validateNotificationWithId:completionHandler:\"", 30, 2));
    EXPECT_EQ(peer.count(R"("value":false)"), 1);
    // A second setupConnection would mean the program reconnected at some point during the
    // updates.
    EXPECT_EQ(peer.count("{\"received\":\"setupConnection\"}"), 1) << "the link never dropped";
}
