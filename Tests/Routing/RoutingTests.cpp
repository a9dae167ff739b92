/*
 * Tests how QelDefaultNotificationHandler turns notifications into command URLs and analytics
 * events. The Routing fixture replaces the shared workspace's open handler and gives the handler a
 * RecordingSender. Both write to one journal, so the order of opened URLs and sent events is
 * checked together. Later tests pin how command URLs are encoded. The MainApplication fixture runs
 * the real workspace against a bundle copied from QEL_MAIN_APP_BUNDLE into a temporary root, then
 * reads back the bundle's log and the logger's file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <regex>
#include <algorithm>

#include "../Support/LogCapture.h"
#include "../Support/TempRoot.h"
#include "AppKit/Workspace.h"
#include "FileLogger.h"
#include "Foundation/ProcessInfo.h"
#include "GAEvent.h"
#include "MLog.h"
#include "QelAlertNotification.h"
#include "QelBannerNotification.h"
#include "QelDefaultNotificationHandler.h"
#include "QelIPCConstants.h"
#include "QelMainApplicationService.h"
#include "QelNotificationAction.h"

using e2e::TempRoot;

namespace fs = std::filesystem;
using namespace foundation;

namespace {

// One journal for commands and events, so their order is checked together.
using Journal = std::vector<std::string>;

class RecordingSender : public IQelGAEventSender {
public:
    explicit RecordingSender(Journal& journal) : journal_(journal) {}
    void sendWithEvent(const std::shared_ptr<GAEvent>& event) override {
        // The whole event: category, action, label, then value, screen id and tracking period.
        auto text = [](const std::optional<std::string>& t) { return t ? *t : std::string("<none>"); };
        journal_.push_back("event " + event->category() + " " + std::string(GAEvent::rawValue(event->action())) + " " +
                           text(event->label()) + " " + (event->value() ? "<value>" : "<none>") + " " +
                           text(event->screenID()) + " " + text(event->trackingPeriod()));
    }

private:
    // Held by reference, so the journal must outlive the sender; the fixture owns both.
    Journal& journal_;
};

class Routing : public ::testing::Test {
protected:
    void SetUp() override {
        // Records each URL and checks the target application instead of launching anything;
        // returning a default RunningApplication reports success.
        appkit::Workspace::shared().setOpenHandlerForTesting(
            [this](const std::vector<URLPtr>& urls, const URL& app) -> Result<appkit::RunningApplication> {
                for (const auto& u : urls) journal.push_back("open " + u->absoluteString());
                EXPECT_EQ(app.path(), "/Applications/Qel.app");
                return appkit::RunningApplication{};
            });
        handler = std::make_shared<QelDefaultNotificationHandler>(std::make_shared<RecordingSender>(journal));
    }
    // Restoring the null handler keeps the replacement out of later tests, such as
    // MainApplication, which need the real workspace.
    void TearDown() override { appkit::Workspace::shared().setOpenHandlerForTesting(nullptr); }

    Journal journal;
    std::shared_ptr<QelDefaultNotificationHandler> handler;
};

// Takes the type as a raw number, so cases can also use values with no named type, such as 3 and
// 42.
std::shared_ptr<QelNotification> banner(std::uint64_t type, std::shared_ptr<Dictionary> userInfo = nullptr) {
    auto n = QelBannerNotification::initWithIdentifier("n1", "T", "I", static_cast<QelNotificationType>(type));
    if (userInfo) n->setUserInfo(userInfo);
    return n;
}

std::shared_ptr<QelNotification> discountAlert(std::vector<std::string> actionIDs) {
    auto n = QelAlertNotification::initWithIdentifier("d1", "T", "I", QelNotificationType::discount);
    QelNotificationActions actions;
    for (auto& id : actionIDs) actions.push_back(QelNotificationAction::initWithIdentifier(id, "title"));
    // With no ids the actions are left unset rather than set to an empty list.
    if (!actionIDs.empty()) n->setAdditionalActions(actions);
    return n;
}

struct RouteCase {
    const char* name;
    std::shared_ptr<QelNotification> (*make)();
    Journal expected;
};

const std::string kBase = "comjxqelurlscheme://com.jx.qel/";

}  // namespace

// Each case expects exactly the listed journal, with the open line before the event line and the
// notification identifier as label. Leftovers opens only when userInfo holds removalApplicationID
// as a string, and sends no event. A discount alert sends notification_discount labelled from its
// first action's id, so x gives use_x_discount, and opens nothing.
TEST_F(Routing, EachTypeOpensItsCommandThenSendsItsEvent) {
    const RouteCase cases[] = {
        {"junk",
         [] { return banner(1); },
         {"open " + kBase + "openAssistantHome", "event app alert_Clean_Junk n1 <none> <none> <none>"}},
        {"leftovers with an identifier",
         [] {
             return banner(2, Dictionary::make({{"removalApplicationID", str("a.b.c")}}));
         },
         {"open " + kBase + "openLeftoversForAppID:?a.b.c=a.b.c"}},
        {"leftovers without the entry",
         [] {
             return banner(2, Dictionary::make({{"other", str("a.b.c")}}));
         },
         {}},
        {"leftovers with an empty user info", [] { return banner(2, Dictionary::make()); }, {}},
        {"leftovers with a number",
         [] {
             return banner(2, Dictionary::make({{"removalApplicationID", num(7)}}));
         },
         {}},
        {"type 3", [] { return banner(3); }, {}},
        {"duplicates",
         [] { return banner(4); },
         {"open " + kBase + "openDuplicateScanResults", "event app alert_Check_Duplicates n1 <none> <none> <none>"}},
        {"big files",
         [] { return banner(5); },
         {"open " + kBase + "openBigFilesScanResults", "event app alert_Manage_Files n1 <none> <none> <none>"}},
        {"clean results", [] { return banner(6); }, {"open " + kBase + "openCleanResults"}},
        {"update",
         [] { return banner(7); },
         {"open " + kBase + "openCheckForUpdates", "event app alert_Update_Zendro_pro n1 <none> <none> <none>"}},
        {"discount alert",
         [] {
             return discountAlert({"x", "y"});
         },
         {"event app notification_discount use_x_discount <none> <none> <none>"}},
        {"discount alert without actions", [] { return discountAlert({}); }, {}},
        {"discount as a banner", [] { return banner(8); }, {}},
        {"unknown type", [] { return banner(42); }, {}},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so each expectation covers one notification.
        journal.clear();
        handler->handleActionForNotification(c.make());
        EXPECT_EQ(journal, c.expected) << c.name;
    }
}

// Only the exact id "PreferencesIdentifier" opens preferences; a different letter case or a null
// id does nothing, and none of the three sends an event.
TEST_F(Routing, OnlyThePreferencesIdentifierOpensPreferences) {
    auto n = banner(1);
    handler->handleAdditionalAction(QelNotificationAction::initWithIdentifier("PreferencesIdentifier", "P"), n);
    handler->handleAdditionalAction(QelNotificationAction::initWithIdentifier("preferencesIdentifier", "P"), n);
    handler->handleAdditionalAction(QelNotificationAction::initWithIdentifier(std::nullopt, std::nullopt), n);
    EXPECT_EQ(journal, Journal{"open " + kBase + "openPreferences"});
    EXPECT_TRUE(handler->respondsToHandleAdditionalAction());
}

TEST_F(Routing, CloseSendsTheCancelEventOnly) {
    handler->handleCloseForNotification(banner(1));
    EXPECT_EQ(journal, Journal{"event app alert_Cancel n1 <none> <none> <none>"});
}

// The factory counts how often the service is built: three calls build it once. The five lines are
// an open and an event for each action, plus the cancel event.
TEST_F(Routing, TheApplicationServiceIsMadeOnce) {
    int made = 0;
    auto sender = std::make_shared<RecordingSender>(journal);
    QelDefaultNotificationHandler counting(sender, [&made] {
        ++made;
        return std::make_shared<QelMainApplicationService>("/Applications/Qel.app");
    });
    counting.handleActionForNotification(banner(1));
    counting.handleActionForNotification(banner(4));
    counting.handleCloseForNotification(banner(1));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(journal.size(), 5u);
}

// A space becomes %20 and & becomes %26, and the parameter is both query name and value; with no
// parameters no "?" is added.
TEST(CommandURL, QueryItemsAreEncodedByTheComponentsRules) {
    EXPECT_EQ(QelMainApplicationService::commandURL("openLeftoversForAppID:", {"com.x y&z"})->absoluteString(),
              "comjxqelurlscheme://com.jx.qel/openLeftoversForAppID:?com.x%20y%26z=com.x%20y%26z");
    EXPECT_EQ(QelMainApplicationService::commandURL("openPreferences", {})->absoluteString(),
              "comjxqelurlscheme://com.jx.qel/openPreferences");
}

// The real workspace: the stand-in main application bundle is started with the command URL, and
// a missing bundle is logged and does not stop the next command.
class MainApplication : public ::testing::Test {
protected:
    // Points the launched bundle at appLog, which the test then reads for the URLs it received.
    void SetUp() override { environment.set("QEL_MAIN_APP_LOG", appLog); }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The launch is asynchronous; the stand-in writes its line soon after.
    std::string waitForAppLog(std::size_t lines) {
        // Polls up to 500 times at 10 ms, about five seconds; on timeout the last content is
        // returned, so the comparison shows what arrived.
        for (int i = 0; i < 500; ++i) {
            std::string text = read(appLog);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return read(appLog);
    }
    LogCapture logFile;
    const TempRoot& root = logFile.root;
    const std::string& logPath = logFile.path;
    const std::string appLog = root.path + "/main-app.log";
    e2e::ScopedEnvironment environment;
};

// The first command runs before the bundle exists and must fail with a logged error; the second
// runs after the copy and must reach the application.
TEST_F(MainApplication, ReceivesTheCommandURLAndAMissingBundleIsLogged) {
    QelMainApplicationService service("/Applications/Qel.app");
    service.openAssistantHome();  // nothing installed yet
    fs::create_directories(root.disk("/Applications"));
    fs::copy(QEL_MAIN_APP_BUNDLE, root.disk("/Applications/Qel.app"), fs::copy_options::recursive);
    service.openLeftoversForAppID("a.b.c");
    EXPECT_EQ(waitForAppLog(1), "comjxqelurlscheme://com.jx.qel/openLeftoversForAppID:?a.b.c=a.b.c\n");

    // Flushes so buffered log lines are in the file before it is read.
    MLogFlushForTesting();
    std::string log = read(logPath);
    const char* expected[] = {
        R"(QelMainApplicationService.cpp openAssistantHome\(\)\[\d+\]: "openAssistantHome")",
        R"(launchAndPerform\(selector:parameters:\)\[\d+\]: "open url:comjxqelurlscheme://com.jx.qel/openAssistantHome")",
        R"(launchAndPerform\(selector:parameters:\)\[\d+\]: "An error has occured while sending messageopenAssistantHome: The application .*Qel.app.* can.+t be opened because it was not found.")",
        R"(openLeftovers\(forAppID:\)\[\d+\]: "openLeftoversForAppID:a.b.c")",
        R"(launchAndPerform\(selector:parameters:\)\[\d+\]: "open url:comjxqelurlscheme://com.jx.qel/openLeftoversForAppID:\?a.b.c=a.b.c")",
    };
    // Each pattern is searched only after the end of the previous match, so the lines must appear
    // in this order.
    std::size_t from = 0;
    for (const char* pattern : expected) {
        std::smatch m;
        std::string rest = log.substr(from);
        ASSERT_TRUE(std::regex_search(rest, m, std::regex(pattern))) << pattern << "\nin:\n" << log;
        from += m.position(0) + m.length(0);
    }
    // Nothing after the last match may report an error, so the failure of the first command did
    // not repeat.
    EXPECT_EQ(log.find("An error has occured", from), std::string::npos) << "the second command succeeded";
}
