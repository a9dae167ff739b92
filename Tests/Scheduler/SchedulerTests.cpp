/*
 * Drives QelNotificationCenter through a table of scenarios on a virtual clock starting at 0. A
 * recording presenter, recording handlers and a recording event sender write every effect into one
 * time-stamped log, which is compared with the scenario's expected list. The presenter calls its
 * delegate back synchronously. Presenting a reminder or banner installs a fake view controller
 * whose update() records in-place refreshes. An alert reports its presentation and an optional
 * scripted answer and is not hidden. A debug presenting interval can be installed per scenario
 * through a settings provider. A last test covers the QelNotificationList helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DebugSettingsProvider.h"
#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "Foundation/Values.h"
#include "GAEvent.h"
#include "QelAlertNotification.h"
#include "QelBannerNotification.h"
#include "QelCustomNotification.h"
#include "QelDefaultNotification.h"
#include "QelNotification.h"
#include "QelNotificationAction.h"
#include "QelRemindNotification.h"
#include "QelNotificationCenter.h"
#include "QelNotificationList+Extensions.h"

namespace {

using NotificationPtr = std::shared_ptr<QelNotification>;
using Log = std::vector<std::string>;

std::string idOf(const NotificationPtr& n) { return n->identifier(); }

// Everything the scheduler makes happen, stamped with the virtual time.
struct Recorder {
    Log log;
    void add(const std::string& entry) {
        // Clock::current is the virtual clock from SetUp. The time is rounded to whole seconds, so
        // 3605.0 is logged as "@3605".
        auto now = foundation::Clock::current().now();
        log.push_back("@" + std::to_string(static_cast<long long>(std::llround(now))) + " " + entry);
    }
};

// Stands in for the view controllers that the scheduler refreshes in place.
class FakeReminderViewController : public foundation::Object, public QelINotificationViewUpdating {
    QEL_OBJECT_CLASS("NotificationReminderViewController")
public:
    explicit FakeReminderViewController(Recorder& r) : recorder_(r) {}
    void update(const NotificationPtr& n) override { recorder_.add("reminder view update " + idOf(n)); }

private:
    Recorder& recorder_;
};

class FakeBannerViewController : public foundation::Object, public QelINotificationViewUpdating {
    QEL_OBJECT_CLASS("QelNotificationViewController")
public:
    explicit FakeBannerViewController(Recorder& r) : recorder_(r) {}
    void update(const NotificationPtr& n) override { recorder_.add("banner view update " + idOf(n)); }

private:
    Recorder& recorder_;
};

// Reports back synchronously, as the real presenter does. A modal alert reports its
// presentation, then the scripted answer, and is never hidden.
class RecordingPresenter : public QelINotificationPresenter {
public:
    explicit RecordingPresenter(Recorder& r) : recorder_(r) {}

    std::shared_ptr<QelINotificationPresenterDelegate> delegate() const override { return delegate_.lock(); }
    // Held weakly here so that a test's scheduler does not outlive the test.
    void setDelegate(std::shared_ptr<QelINotificationPresenterDelegate> d) override { delegate_ = d; }

    // For an alert, present returns before touching viewController_, so the previous controller
    // stays. A default notification gets the banner controller, which shows that it matches the
    // QelBannerNotification kind check. Any other class leaves viewController_ as it was.
    void present(const NotificationPtr& n) override {
        recorder_.add("present " + idOf(n));
        auto d = delegate();
        if (n->isKindOfClass("QelAlertNotification")) {
            if (d) d->notificationPresenterDidPresentNotification(*this, n);
            if (alertAnswer && d) alertAnswer(*d, *this, n);
            return;
        }
        if (n->isKindOfClass("QelRemindNotification"))
            viewController_ = std::make_shared<FakeReminderViewController>(recorder_);
        else if (n->isKindOfClass("QelBannerNotification"))
            viewController_ = std::make_shared<FakeBannerViewController>(recorder_);
        if (d) d->notificationPresenterDidPresentNotification(*this, n);
    }
    void hide(const NotificationPtr& n) override {
        recorder_.add("hide " + idOf(n));
        if (auto d = delegate()) d->notificationPresenterDidHideNotification(*this, n);
    }
    foundation::ObjectPtr notificationViewController() const override { return viewController_; }

    // The view callbacks: the delegate hears the choice, then the window closes.
    void userCloses(const NotificationPtr& n) {
        if (auto d = delegate()) d->notificationPresenterDidCloseNotification(*this, n);
        hide(n);
    }
    void userActs(const NotificationPtr& n) {
        if (auto d = delegate()) d->notificationPresenterDidHandleActionForNotification(*this, n);
        hide(n);
    }
    void userChooses(const std::shared_ptr<QelNotificationAction>& a, const NotificationPtr& n) {
        if (auto d = delegate()) d->notificationPresenterDidHandleAdditionalActionForNotification(*this, a, n);
        hide(n);
    }

    // When set, this is called from present right after didPresent, only for alerts; it is empty
    // by default.
    std::function<void(QelINotificationPresenterDelegate&, QelINotificationPresenter&, const NotificationPtr&)>
        alertAnswer;

private:
    Recorder& recorder_;
    std::weak_ptr<QelINotificationPresenterDelegate> delegate_;
    foundation::ObjectPtr viewController_;
};

class RecordingHandler : public QelINotificationHandler {
public:
    RecordingHandler(Recorder& r, std::string name, bool hasOptional)
        : recorder_(r), name_(std::move(name)), optional_(hasOptional) {}
    void handleActionForNotification(const NotificationPtr& n) override { recorder_.add(name_ + " action " + idOf(n)); }
    void handleCloseForNotification(const NotificationPtr& n) override { recorder_.add(name_ + " close " + idOf(n)); }
    // When this returns false, the center gives an additional action to no one, neither this
    // handler nor the default one. AdditionalActionRouting shows this.
    bool respondsToHandleAdditionalAction() const override { return optional_; }
    void handleAdditionalAction(const std::shared_ptr<QelNotificationAction>& a, const NotificationPtr& n) override {
        recorder_.add(name_ + " additional " + a->identifier().value_or("<none>") + " " + idOf(n));
    }

private:
    Recorder& recorder_;
    std::string name_;
    bool optional_;
};

class RecordingEventSender : public IQelGAEventSender {
public:
    explicit RecordingEventSender(Recorder& r) : recorder_(r) {}
    void sendWithEvent(const std::shared_ptr<GAEvent>& e) override {
        std::string entry = "event " + e->category() + " " + std::string(GAEvent::rawValue(e->action())) + " " +
                            e->label().value_or("-");
        // "+extra" marks any value, screen ID or tracking period. No expected log contains it, so
        // the cancel event carries none of them.
        if (e->value() || e->screenID() || e->trackingPeriod()) entry += " +extra";
        recorder_.add(entry);
    }

private:
    Recorder& recorder_;
};

class FixedSettingsProvider : public DebugSettingsProvider {
public:
    explicit FixedSettingsProvider(std::shared_ptr<foundation::Dictionary> d) : domain_(std::move(d)) {}
    std::shared_ptr<foundation::Dictionary> settingsForDomain(const std::string& name) override {
        // Only the notificationCenter domain is answered; any other name gets nullptr.
        return name == "notificationCenter" ? domain_ : nullptr;
    }

private:
    std::shared_ptr<foundation::Dictionary> domain_;
};

NotificationPtr withPriority(std::shared_ptr<QelNotification> n, std::int64_t priority) {
    n->setPriority(static_cast<QelNotificationPriority>(priority));
    return n;
}
NotificationPtr banner(const std::string& id, std::uint64_t type, std::int64_t priority = 0) {
    return withPriority(QelBannerNotification::initWithIdentifier(id, "title", "text", QelNotificationType{type}),
                        priority);
}
NotificationPtr defaultNote(const std::string& id, std::uint64_t type) {
    return QelDefaultNotification::initWithIdentifier(id, "title", "text", QelNotificationType{type});
}
NotificationPtr reminder(const std::string& id, std::uint64_t type) {
    return QelRemindNotification::initWithIdentifier(id, "title", "text", QelNotificationType{type});
}
NotificationPtr alert(const std::string& id, std::uint64_t type) {
    return QelAlertNotification::initWithIdentifier(id, "title", "text", QelNotificationType{type});
}
NotificationPtr custom(const std::string& id, std::uint64_t type) {
    return QelCustomNotification::initWithIdentifier(id, "<p>html</p>", QelNotificationType{type});
}
std::shared_ptr<QelNotificationAction> action(const std::string& id) {
    return QelNotificationAction::initWithIdentifier(id, id);
}

// Member order matters. recorder comes first because every fake holds a reference to it. presenter
// must exist before center, whose factory captures it and hands back that same instance.
struct Harness {
    Recorder recorder;
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>(recorder);
    std::shared_ptr<RecordingHandler> defaultHandler = std::make_shared<RecordingHandler>(recorder, "default", true);
    std::shared_ptr<QelNotificationCenter> center = std::make_shared<QelNotificationCenter>(
        defaultHandler, std::make_shared<RecordingEventSender>(recorder), [p = presenter] { return p; });
    std::map<std::string, std::shared_ptr<RecordingHandler>> handlers;

    void schedule(const NotificationPtr& n) { center->scheduleWithNotification(n); }
    void deliver(const NotificationPtr& n) { center->deliverWithNotification(n); }
    void update(const NotificationPtr& n) { center->updateWithNotification(n); }
    void remove(const std::string& id) { center->removeWithNotificationIdentifier(id); }
    // The completion must run exactly once and synchronously, because calls is checked as soon as
    // validateNotificationWithId returns.
    void validate(const std::string& id) {
        int calls = 0;
        center->validateNotificationWithId(id, [&](bool known) {
            ++calls;
            recorder.add("valid " + id + " " + (known ? "yes" : "no"));
        });
        EXPECT_EQ(calls, 1) << "completion of validate " << id;
    }
    // There is one handler per name. hasOptional counts only when a name is first seen; later
    // lookups, including the one in unregisterHandler, reuse the existing handler.
    std::shared_ptr<RecordingHandler> handler(const std::string& name, bool hasOptional = true) {
        auto& h = handlers[name];
        if (!h) h = std::make_shared<RecordingHandler>(recorder, name, hasOptional);
        return h;
    }
    void registerHandler(const std::string& name, const std::string& id, bool hasOptional = true) {
        center->registerHandler(handler(name, hasOptional), id);
    }
    void unregisterHandler(const std::string& name, const std::string& id) {
        center->unregisterHandler(handler(name), id);
    }
    // This runs the main loop, so virtual time moves forward by exactly the given seconds while
    // due timers fire.
    void advance(double seconds) { foundation::RunLoop::main().runFor(seconds); }
};

struct Scenario {
    const char* name;
    std::optional<foundation::ObjectPtr> interval;  // "MaxPresentingTimeInterval", when installed
    std::function<void(Harness&)> run;
    Log expected;
};

// Lets gtest print a scenario by its name instead of dumping its bytes.
void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

class SchedulerTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        foundation::RunLoop::main().resetForTesting();
        foundation::VirtualClock::install(0);
    }
    void TearDown() override {
        DebugSettingsProvider::setDefaultProvider(nullptr);
        foundation::RunLoop::main().resetForTesting();
        foundation::Clock::setCurrent(nullptr);
    }
};

TEST_P(SchedulerTest, Scenario) {
    const auto& scenario = GetParam();
    // The provider is installed before the Harness and its center are built, and TearDown removes
    // it again.
    if (scenario.interval) {
        foundation::Dictionary::Map settings;
        settings["MaxPresentingTimeInterval"] = *scenario.interval;
        DebugSettingsProvider::setDefaultProvider(
            std::make_shared<FixedSettingsProvider>(foundation::Dictionary::make(settings)));
    }
    {
        Harness h;
        scenario.run(h);
        EXPECT_EQ(h.recorder.log, scenario.expected);
        // Let pending timers end while the scheduler still exists, then drop it.
        h.advance(100000);
    }
}

const Scenario kScenarios[] = {
    {"SecondOfATypeReplacesTheWaitingOneAtTheEnd",
     std::nullopt,
     [](Harness& h) {
         // a (type 1) shows at 0 and hides at 5. b, c and d wait for the 3600 s interval. d has
         // the same type as the waiting b, so b is dropped and d joins at the back. The queue c, d
         // then shows at 3600 and 7200, each hidden 5 s later.
         h.schedule(banner("a", 1));
         h.schedule(banner("b", 2));
         h.schedule(banner("c", 4));
         h.schedule(banner("d", 2));
         h.advance(7300);
     },
     {"@0 present a", "@5 hide a", "@3600 present c", "@3605 hide c", "@7200 present d", "@7205 hide d"}},

    {"ActionButtonNotificationStaysUntilTheIntervalEnds",
     std::nullopt,
     [](Harness& h) {
         // A default notification stays on screen until its interval ends at 3600. b, queued at
         // 10, shows right after that hide.
         h.schedule(defaultNote("a", 1));
         h.advance(10);
         h.schedule(banner("b", 2));
         h.advance(3600);
     },
     {"@0 present a", "@3600 hide a", "@3600 present b", "@3605 hide b"}},

    {"AfterAnEmptyIntervalTheNextIsPresentedAtOnce",
     std::nullopt,
     [](Harness& h) {
         // Once the interval has run out with nothing waiting, a newly scheduled notification is
         // presented immediately.
         h.schedule(banner("a", 1));
         h.advance(3600);
         h.schedule(banner("b", 1));
     },
     {"@0 present a", "@5 hide a", "@3600 present b"}},

    {"ShortDebugIntervalFiresTheWaitAtOnce",
     foundation::Number::make(5.0),
     [](Harness& h) {
         // With a 5 s interval, each interval ends exactly when the banner's 5 s display does. b
         // follows a at 5, and c, scheduled at 10 just as b hides, is shown at once. The
         // advance(0) calls give a timer due at the current time a turn.
         h.schedule(banner("a", 1));
         h.schedule(banner("b", 2));
         h.advance(5);
         h.advance(0);
         h.schedule(banner("c", 3));
         h.advance(5);
         h.advance(0);
     },
     {"@0 present a", "@5 hide a", "@5 present b", "@10 hide b", "@10 present c"}},

    {"NegativeWaitAlsoFiresAtOnce",
     foundation::Number::make(std::int64_t{2}),
     [](Harness& h) {
         // The 2 s interval ends before a's 5 s display does, so the computed wait is negative and
         // b shows at 5 as a hides. b is a default notification and stays until its own interval
         // ends at 7.
         h.schedule(banner("a", 1));
         h.schedule(defaultNote("b", 2));
         h.advance(5);
         h.advance(0);
         h.advance(2);
     },
     {"@0 present a", "@5 hide a", "@5 present b", "@7 hide b"}},

    {"TextDebugIntervalKeepsTheDefault",
     foundation::String::make("5"),
     [](Harness& h) {
         // A string value is not accepted as the interval, so the 3600 s default holds and b waits
         // until 3600.
         h.schedule(defaultNote("a", 1));
         h.advance(3599);
         h.schedule(banner("b", 2));
         h.advance(1);
     },
     {"@0 present a", "@3600 hide a", "@3600 present b"}},

    {"NonFiniteDebugIntervalKeepsTheDefault",
     foundation::Number::make(std::nan("")),
     [](Harness& h) {
         // NaN is rejected the same way, and b still waits the default 3600 s.
         h.schedule(defaultNote("a", 1));
         h.advance(3599);
         h.schedule(banner("b", 2));
         h.advance(1);
     },
     {"@0 present a", "@3600 hide a", "@3600 present b"}},

    {"PriorityOneWhileIdle",
     std::nullopt,
     [](Harness& h) {
         // With nothing on screen, a priority 1 notification shows at once and is known while
         // shown.
         h.schedule(banner("p", 1, 1));
         h.validate("p");
     },
     {"@0 present p", "@0 valid p yes"}},

    {"PriorityOneIgnoresThePendingTimerAndEmptiesTheQueue",
     std::nullopt,
     [](Harness& h) {
         // At 10 the interval still runs until 3600 and b is waiting. Priority 1 p shows at once
         // regardless and empties the queue, so b is no longer known and nothing shows at 3600; p
         // hides at 15.
         h.schedule(banner("a", 1));
         h.advance(10);
         h.schedule(banner("b", 2));
         h.schedule(banner("p", 3, 1));
         h.validate("b");
         h.advance(3600);
     },
     {"@0 present a", "@5 hide a", "@10 present p", "@10 valid b no", "@15 hide p"}},

    {"PriorityOnePreemptsAnActivePriorityZero",
     std::nullopt,
     [](Harness& h) {
         // Priority 1 p hides the default notification a on screen, takes its place at 0, and also
         // clears the waiting b.
         h.schedule(defaultNote("a", 1));
         h.schedule(banner("b", 2));
         h.schedule(banner("p", 3, 1));
         h.validate("b");
     },
     {"@0 present a", "@0 hide a", "@0 present p", "@0 valid b no"}},

    {"PriorityOneIsDroppedWhileOneOrTwoIsActive",
     std::nullopt,
     [](Harness& h) {
         // While a priority 1 (p) or priority 2 (r) notification is shown, a new priority 1
         // notification is dropped without emptying the queue: q and s are unknown, but b survives
         // and shows at 3600. r, scheduled while b is up, waits for the next interval at 7200.
         h.schedule(banner("p", 1, 1));
         h.schedule(banner("b", 2));
         h.schedule(banner("q", 3, 1));
         h.validate("q");
         h.validate("b");
         h.advance(3600);
         h.schedule(banner("r", 5, 2));
         h.advance(3600);
         h.schedule(banner("s", 6, 1));
         h.validate("s");
     },
     {"@0 present p", "@0 valid q no", "@0 valid b yes", "@5 hide p", "@3600 present b", "@3605 hide b",
      "@7200 present r", "@7200 valid s no"}},

    {"PriorityTwoIsQueuedLikeZero",
     std::nullopt,
     [](Harness& h) {
         // Priority 2 r waits in the queue behind a and shows at 3600, exactly as a priority 0
         // notification would.
         h.schedule(banner("a", 1));
         h.schedule(banner("r", 2, 2));
         h.validate("r");
         h.advance(3600);
     },
     {"@0 present a", "@0 valid r yes", "@5 hide a", "@3600 present r"}},

    {"DeliverShowsAQueuedOneAtOnceAndTakesItOutOfTheQueue",
     std::nullopt,
     [](Harness& h) {
         // Delivering b hides the default notification a on screen, shows b at once and removes
         // the queued b. c keeps waiting until 3600, and b hides after its 5 s at 5.
         h.schedule(defaultNote("a", 1));
         h.schedule(banner("b", 2));
         h.schedule(banner("c", 3));
         h.deliver(banner("b", 2));
         h.advance(3600);
     },
     {"@0 present a", "@0 hide a", "@0 present b", "@5 hide b", "@3600 present c"}},

    {"UpdatingTheActiveReminderRefreshesItsViewOnly",
     std::nullopt,
     [](Harness& h) {
         // An update for the reminder on screen only calls its view controller's update: no new
         // present, b stays queued, and the reminder stays until 3600.
         h.schedule(reminder("r", 1));
         h.schedule(banner("b", 2));
         h.advance(10);
         h.update(reminder("r", 1));
         h.validate("b");
         h.advance(3590);
     },
     {"@0 present r", "@10 reminder view update r", "@10 valid b yes", "@3600 hide r", "@3600 present b"}},

    {"UpdatingTheActiveBannerRefreshesTheBannerView",
     std::nullopt,
     [](Harness& h) {
         // The update reaches the banner controller that the default notification installed. The
         // second update, carrying the custom class, adds nothing to the log.
         h.schedule(defaultNote("a", 1));
         h.update(defaultNote("a", 1));
         h.update(custom("a", 1));
     },
     {"@0 present a", "@0 banner view update a"}},

    {"UpdatingAnUnknownNotificationQueuesItWithoutShowingIt",
     std::nullopt,
     [](Harness& h) {
         // An update for an unknown id queues it without presenting it, so x is known. y has the
         // same type, so it replaces x in the queue. Neither update started an interval, so z
         // shows at once at 0, and y follows at 3600.
         h.update(banner("x", 1));
         h.validate("x");
         h.update(banner("y", 1));
         h.validate("x");
         h.schedule(banner("z", 2));
         h.advance(3600);
     },
     {"@0 valid x yes", "@0 valid x no", "@0 present z", "@5 hide z", "@3600 present y"}},

    {"RemovingTheActiveOneKeepsThePacingTimer",
     std::nullopt,
     [](Harness& h) {
         // Removing a at 10 hides it, but its interval keeps running, so b waits until 3600.
         // Removing an unknown id records nothing.
         h.schedule(defaultNote("a", 1));
         h.advance(10);
         h.remove("a");
         h.validate("a");
         h.schedule(banner("b", 2));
         h.remove("nothing");
         h.advance(3590);
     },
     {"@0 present a", "@10 hide a", "@10 valid a no", "@3600 present b"}},

    {"RemoveTakesAQueuedOneOut",
     std::nullopt,
     [](Harness& h) {
         // b is taken out of the queue, so after a hides at 5 nothing is presented, even at 3600
         // and 7200.
         h.schedule(banner("a", 1));
         h.schedule(banner("b", 2));
         h.remove("b");
         h.validate("b");
         h.advance(7200);
     },
     {"@0 present a", "@0 valid b no", "@5 hide a"}},

    {"HandlersAreReplacedAndUnregisteredByIdentifier",
     std::nullopt,
     [](Harness& h) {
         // h2 replaces h1 for "a" and hears both the action and the close, each logged before the
         // hide. Unregistering with h1 still removes the registration for "a", so the next action
         // goes to the default handler. A repeated unregister records nothing.
         h.schedule(defaultNote("a", 1));
         h.registerHandler("h1", "a");
         h.registerHandler("h2", "a");
         h.presenter->userActs(defaultNote("a", 1));
         h.presenter->userCloses(defaultNote("a", 1));
         h.unregisterHandler("h1", "a");
         h.presenter->userActs(defaultNote("a", 1));
         h.unregisterHandler("h1", "a");
     },
     {"@0 present a", "@0 h2 action a", "@0 hide a", "@0 h2 close a", "@0 hide a", "@0 default action a", "@0 hide a"}},

    {"CloseWithoutHandlerSendsOneCancelEvent",
     std::nullopt,
     [](Harness& h) {
         // With no handler registered, a close yields a single cancel event in category app,
         // labelled a, with no extras, and the default handler hears nothing.
         h.schedule(banner("a", 1));
         h.presenter->userCloses(banner("a", 1));
     },
     {"@0 present a", "@0 event app alert_Cancel a", "@0 hide a"}},

    {"AdditionalActionRouting",
     std::nullopt,
     [](Harness& h) {
         // The handler lacking the optional method leaves the choice unheard, so only the hide is
         // logged. The full handler then receives it. After unregistering, the default handler
         // does.
         h.schedule(reminder("r", 1));
         h.registerHandler("lacking", "r", false);
         h.presenter->userChooses(action("later"), reminder("r", 1));
         h.registerHandler("full", "r", true);
         h.presenter->userChooses(action("later"), reminder("r", 1));
         h.unregisterHandler("full", "r");
         h.presenter->userChooses(action("never"), reminder("r", 1));
     },
     {"@0 present r", "@0 hide r", "@0 full additional later r", "@0 hide r", "@0 default additional never r",
      "@0 hide r"}},

    {"ModalAlertAnswersBeforePresentReturnsAndIsNeverHidden",
     std::nullopt,
     [](Harness& h) {
         // The scripted answer runs inside present, so the default handler's action is logged
         // before schedule returns. The alert is not hidden then and stays known. It is hidden
         // when its interval ends at 3600, and b follows.
         h.presenter->alertAnswer = [](QelINotificationPresenterDelegate& d, QelINotificationPresenter& p,
                                       const NotificationPtr& n) {
             d.notificationPresenterDidHandleActionForNotification(p, n);
         };
         h.schedule(alert("al", 1));
         h.validate("al");
         h.schedule(banner("b", 2));
         h.advance(3600);
     },
     {"@0 present al", "@0 default action al", "@0 valid al yes", "@3600 hide al", "@3600 present b"}},
};

// Test names come from the scenario names, so a failure names the rule it broke.
INSTANTIATE_TEST_SUITE_P(Rules, SchedulerTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Adding a notification drops any earlier entry of the same type and appends the new one. a2 (type
// 1) removes a, giving b, a2. The second b has type 3 and is appended although an entry with id b
// exists. remove takes out only the first b, leaving a2, b, and an unknown id changes nothing.
TEST(QelNotificationListTest, UpdateAndRemove) {
    QelNotificationList::List list;
    QelNotificationList::updateWithNotification(list, banner("a", 1));
    QelNotificationList::updateWithNotification(list, banner("b", 2));
    QelNotificationList::updateWithNotification(list, banner("a2", 1));
    QelNotificationList::updateWithNotification(list, banner("b", 3));
    std::vector<std::string> ids;
    for (const auto& n : list) ids.push_back(idOf(n));
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a2", "b"}));

    QelNotificationList::remove(list, "b");
    QelNotificationList::remove(list, "missing");
    ids.clear();
    for (const auto& n : list) ids.push_back(idOf(n));
    EXPECT_EQ(ids, (std::vector<std::string>{"a2", "b"}));
}

}  // namespace
