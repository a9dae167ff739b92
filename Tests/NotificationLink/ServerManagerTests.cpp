/*
 * Drives QelNotificationCenterServerManager against an in-process peer over the XPC layer, on a
 * virtual clock and the main run loop, to check connecting, the five-second retry, calls in both
 * directions and which classes may cross the link. TestPeer listens on the client service name,
 * exports a Client that records each call it receives as a string, and hands out the program's
 * proxy from its newest connection. FakePresenter reports present and hide back to its delegate at
 * once, so the scheduler moves on without a window. SetUp installs the environment, logger and
 * clock, and TearDown must undo them, because RunLoop::main(), the current clock and
 * ConsoleLogger::shared outlive each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "ConsoleLogger.h"
#include "FileLogger.h"
#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "GAEvent.h"
#include "IQelNotificationCenter.h"
#include "IQelNotificationCenterClient.h"
#include "MLog.h"
#include "QelAlertNotification.h"
#include "QelBannerNotification.h"
#include "QelCustomNotification.h"
#include "QelDefaultNotification.h"
#include "QelRemindNotification.h"
#include "QelIPCConstants.h"
#include "QelNotificationAction.h"
#include "QelNotificationCenter.h"
#include "QelNotificationCenterServerManager.h"
#include "QelNotificationLinkClasses.h"
#include "XPC/Listener.h"
#include "../Support/RecordingHandler.h"
#include "../Support/TempRoot.h"

namespace {

using foundation::RunLoop;

// Keeps every log line (there is no log file, so the console sink takes them).
class LogLines : public ConsoleLogger {
public:
    // The lock lets count() read lines from the test while log() is still being called.
    void log(const std::string& line) override {
        std::lock_guard lock(m);
        lines.push_back(line);
    }
    // Counts lines containing part, not occurrences: a line holding the text twice counts once.
    int count(const std::string& part) {
        std::lock_guard lock(m);
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

// The peer: vends the client service and records what the program tells it.
class TestPeer : public xpc::ListenerDelegate, public std::enable_shared_from_this<TestPeer> {
public:
    // Holds a raw pointer to its TestPeer, which the fixture keeps alive through its shared_ptr
    // for the whole test.
    class Client : public foundation::Object, public IQelNotificationCenterClient {
    public:
        explicit Client(TestPeer* peer) : peer_(peer) {}
        void setupConnection() override { peer_->note("setupConnection"); }
        void sendWithEvent(const std::shared_ptr<GAEvent>& e) override {
            // An event without a label is recorded as "sendWithEvent: " with an empty label.
            peer_->note("sendWithEvent: " + e->label().value_or(""));
        }
        void handleActionForNotification(const std::shared_ptr<QelNotification>& n) override {
            peer_->note("handleActionForNotification: " + n->identifier());
        }
        void handleCloseForNotification(const std::shared_ptr<QelNotification>& n) override {
            peer_->note("handleCloseForNotification: " + n->identifier());
        }
        void handleAdditionalAction(const std::shared_ptr<QelNotificationAction>& a,
                                    const std::shared_ptr<QelNotification>& n) override {
            peer_->note("handleAdditionalAction: " + a->identifier().value_or("") + " " + n->identifier());
        }

    private:
        TestPeer* peer_;
    };

    // Accepts every connection. Argument 0 of the two handle calls and arguments 0 and 1 of the
    // additional-action call get the link's class list.
    bool listenerShouldAcceptNewConnection(const std::shared_ptr<xpc::Listener>&,
                                           const std::shared_ptr<xpc::Connection>& c) override {
        // A record's texts and dictionaries come inside it: the peer allows them, as the real peer does.
        auto exported = xpc::Interface::interfaceWithProtocol<IQelNotificationCenterClient>();
        const auto& classes = qelNotificationLinkClasses();
        for (const char* sel : {"handleActionForNotification:", "handleCloseForNotification:"})
            exported->setClasses(classes, sel, 0, false);
        exported->setClasses(classes, "handleAdditionalAction:forNotification:", 0, false);
        exported->setClasses(classes, "handleAdditionalAction:forNotification:", 1, false);
        c->setExportedInterface(exported);
        c->setExportedObject(std::make_shared<Client>(this));
        c->setRemoteObjectInterface(xpc::Interface::interfaceWithProtocol<IQelNotificationCenter>());
        // The connection is stored before resume(), so connection(i) and program() see it as soon
        // as any call can arrive on it.
        std::lock_guard lock(m_);
        connections_.push_back(c);
        c->resume();
        return true;
    }
    void note(const std::string& s) {
        std::lock_guard lock(m_);
        received_.push_back(s);
    }
    int count(const std::string& s) {
        std::lock_guard lock(m_);
        // Counts exact matches, unlike LogLines::count, which matches parts of lines.
        return static_cast<int>(std::count(received_.begin(), received_.end(), s));
    }
    std::vector<std::string> received() {
        std::lock_guard lock(m_);
        return received_;
    }
    std::shared_ptr<xpc::Connection> connection(std::size_t i) {
        std::lock_guard lock(m_);
        // An index past the end gives nullptr, so a test can ask for a connection that has not
        // been accepted yet.
        return i < connections_.size() ? connections_[i] : nullptr;
    }
    std::shared_ptr<IQelNotificationCenter> program() {
        std::lock_guard lock(m_);
        // Uses the newest connection, so after a reconnect the proxy reaches the current link; at
        // least one connection must have been accepted.
        return xpc::proxyAs<IQelNotificationCenter>(connections_.back()->remoteObjectProxy());
    }
    void start() {
        listener_ = xpc::Listener::initWithMachServiceName(kQelNotificationCenterClientServiceName());
        // shared_from_this requires the TestPeer to be owned by a shared_ptr, as the fixture's
        // make_shared gives.
        listener_->setDelegate(shared_from_this());
        listener_->resume();
        ASSERT_TRUE(listener_->isListening());
    }
    void stop() {
        // The null check lets TearDown call stop() in every test, including those where start()
        // never ran.
        if (listener_) listener_->invalidate();
        std::lock_guard lock(m_);
        for (auto& c : connections_) c->invalidate();
    }

private:
    std::mutex m_;
    std::vector<std::string> received_;
    std::vector<std::shared_ptr<xpc::Connection>> connections_;
    std::shared_ptr<xpc::Listener> listener_;
};

// Shows nothing; reports each step to the scheduler at once, as the real presenter does.
class FakePresenter : public QelINotificationPresenter {
public:
    std::shared_ptr<QelINotificationPresenterDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::shared_ptr<QelINotificationPresenterDelegate> d) override { delegate_ = d; }
    void present(const std::shared_ptr<QelNotification>& n) override {
        // Presentation is reported from inside present(), so the scheduler's did-present handling
        // runs within its own present call.
        if (auto d = delegate()) d->notificationPresenterDidPresentNotification(*this, n);
    }
    void hide(const std::shared_ptr<QelNotification>& n) override {
        if (auto d = delegate()) d->notificationPresenterDidHideNotification(*this, n);
    }
    foundation::ObjectPtr notificationViewController() const override { return nullptr; }

private:
    std::weak_ptr<QelINotificationPresenterDelegate> delegate_;  // weak here, so tests leave no cycle
};

class ServerManagerTest : public ::testing::Test {
protected:
    // The service folder is set before anything connects; the shared file logger is reset and the
    // console sink replaced, so lines land in logs; the virtual clock starts at 0, which is why
    // retries fall due at 5.0 and 10.0.
    void SetUp() override {
        environment.set("QEL_SERVICE_DIR", dir + "/services");
        FileLogger::resetSharedForTesting();
        logs = std::make_shared<LogLines>();
        ConsoleLogger::shared = logs;
        clock = foundation::VirtualClock::install(0);
        presenter = std::make_shared<FakePresenter>();
        peer = std::make_shared<TestPeer>();
        // nullptr gives no default handler factory; a test that needs one replaces manager before
        // calling setup().
        manager = makeManager(nullptr);
    }
    void TearDown() override {
        // Both sides of the link are closed first, then the main queue is served for 0.2 real
        // seconds so their handlers run while the manager still exists; only then is the manager
        // released and the run loop and clock reset.
        peer->stop();
        if (manager->connection()) manager->connection()->invalidate();
        serve([] { return false; }, 0.2);
        manager.reset();
        RunLoop::main().resetForTesting();
        foundation::Clock::setCurrent(nullptr);
        MLogFlushForTesting();
        ConsoleLogger::shared.reset();
    }
    std::shared_ptr<QelNotificationCenterServerManager> makeManager(
        QelNotificationCenterServerManager::DefaultHandlerFactory makeDefaultHandler) {
        // The factory captures the presenter by value, so the manager always gets the same
        // FakePresenter that the tests drive.
        return QelNotificationCenterServerManager::make([p = presenter] { return p; }, std::move(makeDefaultHandler));
    }
    // Serves the main queue (no virtual time passes) until done.
    bool serve(const std::function<bool()>& done, double realSeconds = 10) {
        // Returns false when realSeconds of wall time pass before done, which the ASSERTs turn
        // into a failure.
        return RunLoop::main().runUntil(done, realSeconds);
    }
    int logged(const std::string& m) {
        MLogFlushForTesting();
        // Counts nothing until a "setup()[" line exists, then matches the message as logged after
        // the prefix's closing bracket, as in ]: "invalidation Handler".
        return logs->count("setup()[") ? logs->count("]: \"" + m + "\"") : 0;
    }

    e2e::TempDir folder{"qel-link", 0700, "/tmp"};
    e2e::ScopedEnvironment environment;
    std::string dir = folder.path;
    std::shared_ptr<LogLines> logs;
    std::shared_ptr<foundation::VirtualClock> clock;
    std::shared_ptr<FakePresenter> presenter;
    std::shared_ptr<TestPeer> peer;
    std::shared_ptr<QelNotificationCenterServerManager> manager;
};

TEST_F(ServerManagerTest, APeerThatGoesAwayIsReconnectedFiveSecondsLaterWithTheSameScheduler) {
    peer->start();
    manager->setup();
    // The first setupConnection shows the manager has connected and called the peer.
    ASSERT_TRUE(serve([&] { return peer->count("setupConnection") == 1; }));
    auto scheduler = manager->notificationCenter();
    ASSERT_TRUE(scheduler);
    manager->sendWithEvent(GAEvent::make("app", GAEvent::Action::alertCancel, std::string("up")));
    ASSERT_TRUE(serve([&] { return peer->count("sendWithEvent: up") == 1; }));

    // The peer ends the connection: interruption, then the invalidation the reset causes.
    peer->connection(0)->invalidate();
    ASSERT_TRUE(serve([&] { return logged("interruption Handler") == 1 && logged("invalidation Handler") == 1; }));
    serve([] { return false; }, 0.1);  // both resets have run
    EXPECT_FALSE(manager->connection());
    auto timer = manager->retryTimer();
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isValid());
    // The virtual clock still reads 0, so the retry is due at 0 + 5 = 5.0.
    EXPECT_DOUBLE_EQ(timer->fireDate(), 5.0);

    // Without a link an event is dropped, not kept for later.
    manager->sendWithEvent(GAEvent::make("app", GAEvent::Action::alertCancel, std::string("down")));

    // runFor advances the virtual clock by 5 seconds, which fires the retry timer.
    RunLoop::main().runFor(5.0);
    ASSERT_TRUE(serve([&] { return peer->count("setupConnection") == 2; }));
    EXPECT_FALSE(manager->retryTimer());
    // The same scheduler object is kept across the reconnect.
    EXPECT_EQ(manager->notificationCenter(), scheduler);
    // The 0.2-second wait gives a queued "down" event time to arrive, so the count of 0 means it
    // was dropped.
    serve([] { return false; }, 0.2);
    EXPECT_EQ(peer->count("sendWithEvent: down"), 0);
}

TEST_F(ServerManagerTest, AMissingServiceIsTriedAgainEveryFiveSeconds) {
    manager->setup();
    // No peer is listening, so the first attempt ends in an invalidation with no interruption.
    ASSERT_TRUE(serve([&] { return logged("invalidation Handler") == 1; }));
    // The timer is set after the invalidation is logged, so it is waited for separately.
    serve([&] { return manager->retryTimer() != nullptr; });
    ASSERT_TRUE(manager->retryTimer());
    RunLoop::main().runFor(5.0);
    ASSERT_TRUE(serve([&] { return logged("invalidation Handler") == 2; }));
    serve([&] { return manager->retryTimer() != nullptr; });
    // The second attempt ran at 5, so the next is due at 5 + 5 = 10.
    EXPECT_DOUBLE_EQ(manager->retryTimer()->fireDate(), 10.0);

    peer->start();
    RunLoop::main().runFor(5.0);
    // The peer started between attempts is found by the third attempt, at virtual time 10.
    ASSERT_TRUE(serve([&] { return peer->count("setupConnection") == 1; }));
    EXPECT_TRUE(manager->connection());
    // No interruption is logged, because no connection existed before this one.
    EXPECT_EQ(logged("interruption Handler"), 0);
}

TEST_F(ServerManagerTest, ThePeersCallsReachTheSchedulerInOrderAndItsChoicesGoBack) {
    peer->start();
    manager->setup();
    ASSERT_TRUE(serve([&] { return peer->count("setupConnection") == 1; }));
    auto program = peer->program();
    std::mutex m;
    std::vector<std::string> replies;
    auto reply = [&](const char* id) {
        return [&, id](bool v) {
            std::lock_guard lock(m);
            replies.push_back(std::string(id) + (v ? " yes" : " no"));
        };
    };
    // The calls go out in this order on one connection; n1 is scheduled before it is validated, so
    // the replies "n1 yes" and "n2 no" show the scheduler took them in order.
    program->registerRemoteHandlerForNotificationIdentifier("n1");
    program->scheduleWithNotification(
        QelBannerNotification::initWithIdentifier("n1", "T", "I", QelNotificationType::junk));
    program->validateNotificationWithId("n1", reply("n1"));
    program->validateNotificationWithId("n2", reply("n2"));
    ASSERT_TRUE(serve([&] {
        std::lock_guard lock(m);
        return replies.size() == 2;
    }));
    EXPECT_EQ(replies, (std::vector<std::string>{"n1 yes", "n2 no"}));

    // The user's choices for n1 go to the peer that registered it.
    auto shown = manager->notificationCenter()->activeNotification();
    ASSERT_TRUE(shown);
    // These presenter callbacks stand in for the user's clicks; since n1 is registered, both go to
    // the peer.
    manager->notificationCenter()->notificationPresenterDidHandleActionForNotification(*presenter, shown);
    manager->notificationCenter()->notificationPresenterDidHandleAdditionalActionForNotification(
        *presenter, QelNotificationAction::initWithIdentifier("later", "Later"), shown);
    ASSERT_TRUE(serve([&] { return peer->count("handleAdditionalAction: later n1") == 1; }));
    EXPECT_EQ(peer->count("handleActionForNotification: n1"), 1);

    program->unregisterRemoteHandlerForNotificationIdentifier("n1");
    program->validateNotificationWithId("n1", reply("again"));
    // After unregistering, the third reply shows only that the link still answers; its value is
    // not checked.
    ASSERT_TRUE(serve([&] {
        std::lock_guard lock(m);
        return replies.size() == 3;
    }));
}

// The peer's calls with an argument of every class the link lets arrive as a notification. The
// notification records are delivered and updated; the other classes arrive, decode to no
// notification and are dropped; none of them drops the link.
TEST_F(ServerManagerTest, EveryAllowedClassArrivesWithoutDroppingTheLink) {
    peer->start();
    manager->setup();
    ASSERT_TRUE(serve([&] { return peer->count("setupConnection") == 1; }));
    // link and peerSide are kept to show at the end that no reconnect took place.
    const auto link = manager->connection();
    auto peerSide = peer->connection(0);
    auto program = peer->program();

    auto remind =
        QelRemindNotification::initWithIdentifier("QelRemindNotification", "R", "r", QelNotificationType::junk);
    remind->setPopUpActions(QelNotificationActions{QelNotificationAction::initWithIdentifier("1d", "Tomorrow")});
    auto alert =
        QelAlertNotification::initWithIdentifier("QelAlertNotification", "A", "a", QelNotificationType::discount);
    alert->setAdditionalActions(QelNotificationActions{QelNotificationAction::initWithIdentifier("x", "X")});
    auto banner =
        QelBannerNotification::initWithIdentifier("QelBannerNotification", "B", "b", QelNotificationType::junk);
    // The user info holds a string and an array with a number, so the banner case also carries
    // nested dictionary and array content.
    banner->setUserInfo(
        foundation::Dictionary::make({{"removalApplicationID", foundation::String::make("a.b.c")},
                                      {"list", foundation::Array::make({foundation::Number::make(1)})}}));
    // Each notification's identifier equals its class name, so the active record and the validate
    // reply can be matched to the case.
    struct Case {
        std::string className;
        foundation::ObjectPtr argument;
        bool isNotification;
    } cases[] = {
        {"QelDefaultNotification",
         QelDefaultNotification::initWithIdentifier("QelDefaultNotification", "D", "d",
                                                    QelNotificationType::duplicates),
         true},
        {"QelBannerNotification", banner, true},
        {"QelNotification",
         QelNotification::initWithIdentifier("QelNotification", QelNotificationType::applicationUpdate), true},
        {"QelCustomNotification",
         QelCustomNotification::initWithIdentifier("QelCustomNotification", "<p>hi</p>", QelNotificationType::junk),
         true},
        {"QelAlertNotification", alert, true},
        {"QelNotificationAction", QelNotificationAction::initWithIdentifier("QelNotificationAction", "T"), false},
        {"QelRemindNotification", remind, true},
        {"NSString", foundation::String::make("NSString"), false},
        {"NSDictionary", foundation::Dictionary::make({{"NSDictionary", foundation::Number::make(1)}}), false},
        {"NSArray", foundation::Array::make({foundation::String::make("NSArray")}), false},
        {"NSNumber", foundation::Number::make(7), false},
    };
    std::mutex m;
    std::vector<std::string> replies;
    // The validate reply comes after every earlier call of the peer was handled.
    auto validate = [&](const std::string& id) {
        const auto before = [&] {
            std::lock_guard lock(m);
            return replies.size();
        }();
        program->validateNotificationWithId(id, [&, id](bool v) {
            std::lock_guard lock(m);
            replies.push_back(id + (v ? " yes" : " no"));
        });
        // EXPECT_TRUE rather than ASSERT, since ASSERT cannot be used in a lambda that returns a
        // string.
        EXPECT_TRUE(serve([&] {
            std::lock_guard lock(m);
            return replies.size() == before + 1;
        })) << "no reply: the link is down";
        std::lock_guard lock(m);
        return replies.back();
    };
    auto send = [&](const char* selector, const foundation::ObjectPtr& argument) {
        // sendCall sends the selector and argument directly instead of through the typed proxy, so
        // arguments that are not notifications can be sent under a notification selector.
        peerSide->sendCall(selector, {argument}, false, nullptr, nullptr);
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        auto scheduler = manager->notificationCenter();
        auto before = scheduler->activeNotification();
        send("deliverWithNotification:", c.argument);
        // The class name is also the identifier: a yes means the scheduler knows a notification
        // with that identifier.
        EXPECT_EQ(validate(c.className), c.className + (c.isNotification ? " yes" : " no"));
        if (c.isNotification) {
            ASSERT_TRUE(scheduler->activeNotification());
            EXPECT_EQ(scheduler->activeNotification()->className(), c.className);
            EXPECT_EQ(scheduler->activeNotification()->identifier(), c.className);
        } else {
            EXPECT_EQ(scheduler->activeNotification(), before);
        }

        // The same record again as an update of what is on screen: it stays, nothing is queued.
        auto active = scheduler->activeNotification();
        send("updateWithNotification:", c.argument);
        EXPECT_EQ(validate(c.className), c.className + (c.isNotification ? " yes" : " no"));
        EXPECT_EQ(scheduler->activeNotification(), active);

        program->removeWithNotificationIdentifier(c.className);
        // After removal the identifier validates as no and nothing is on screen, so the next case
        // starts clean.
        EXPECT_EQ(validate(c.className), c.className + " no");
        EXPECT_EQ(scheduler->activeNotification(), nullptr);
    }
    // A record updated while another is on screen waits in the queue, over the same link.
    program->deliverWithNotification(
        QelDefaultNotification::initWithIdentifier("shown", "S", "s", QelNotificationType::junk));
    // The update arrives while "shown" is active, so the banner waits in the queue; the yes shows
    // that a queued record counts as known.
    send("updateWithNotification:", banner);
    EXPECT_EQ(validate("QelBannerNotification"), "QelBannerNotification yes");

    EXPECT_EQ(manager->connection(), link);
    EXPECT_FALSE(peerSide->isInvalidated());
    EXPECT_EQ(logged("invalidation Handler"), 0);
    EXPECT_EQ(logged("interruption Handler"), 0);
    EXPECT_EQ(peer->count("setupConnection"), 1);
}

TEST_F(ServerManagerTest, TheUsersCloseReachesThePeerUntilItUnregisters) {
    // What the default handler is asked to do, so that it can be told from the peer.
    auto defaults = std::make_shared<e2e::RecordingHandler>(true);
    // The fixture's manager is replaced before setup, so this one is the manager that connects and
    // is torn down.
    manager = makeManager([defaults](std::shared_ptr<IQelGAEventSender>) { return defaults; });
    peer->start();
    manager->setup();
    ASSERT_TRUE(serve([&] { return peer->count("setupConnection") == 1; }));
    auto program = peer->program();
    std::atomic<int> synced{0};
    // Validating n1 and waiting for its reply ensures every earlier peer call was handled; want is
    // read before the call so a fast reply is not missed.
    auto sync = [&] {
        const int want = synced + 1;
        program->validateNotificationWithId("n1", [&](bool) { ++synced; });
        ASSERT_TRUE(serve([&] { return synced == want; }));
    };

    program->registerRemoteHandlerForNotificationIdentifier("n1");
    program->scheduleWithNotification(
        QelDefaultNotification::initWithIdentifier("n1", "T", "I", QelNotificationType::junk));
    sync();
    auto scheduler = manager->notificationCenter();
    auto shown = scheduler->activeNotification();
    ASSERT_TRUE(shown);
    scheduler->notificationPresenterDidCloseNotification(*presenter, shown);
    ASSERT_TRUE(serve([&] { return peer->count("handleCloseForNotification: n1") == 1; }));
    // While n1 is registered the close goes to the peer's handler, and no event is sent.
    EXPECT_EQ(peer->count("sendWithEvent: n1"), 0) << "a registered handler hears the close instead of the event";

    program->unregisterRemoteHandlerForNotificationIdentifier("n1");
    sync();
    scheduler->notificationPresenterDidHandleActionForNotification(*presenter, shown);
    scheduler->notificationPresenterDidHandleAdditionalActionForNotification(
        *presenter, QelNotificationAction::initWithIdentifier("later", "Later"), shown);
    scheduler->notificationPresenterDidCloseNotification(*presenter, shown);
    // The default handler hears the action and the additional action but not the close.
    EXPECT_EQ(defaults->calls, (std::vector<std::string>{"action n1", "additional later n1"}));
    // Without a handler the close becomes the cancel event, sent to the peer.
    ASSERT_TRUE(serve([&] { return peer->count("sendWithEvent: n1") == 1; }));
    // The 0.2-second wait lets any late call arrive, so the counts below show none was sent to the
    // peer's handlers.
    serve([] { return false; }, 0.2);
    EXPECT_EQ(peer->count("handleCloseForNotification: n1"), 1);
    EXPECT_EQ(peer->count("handleActionForNotification: n1"), 0);
    EXPECT_EQ(peer->count("handleAdditionalAction: later n1"), 0);
}

}  // namespace
