/*
 * Checks what a connection promises its users: calls arrive once and in order on the connection's
 * queue, replies come back on the client's queue, and replies carry objects, none or an error.
 * Further tests cover peer credentials, a missing service, a server side that goes away,
 * concurrent clients, handlers that block, reply blocks called twice, a refusing delegate, proxy
 * conformance and the classes an interface allows. Most tests call `listen()` and `connect()` from
 * the fixture, then read the server's record of calls through `server.service(n)`, whose
 * `snapshot()` holds one string per call, such as "note 3" or "add 0".
 */
#include <atomic>

#include "XPCTestSupport.h"

using namespace xpctest;

QEL_REGISTER_CLASS(Probe, "NSObject");
// ProbeChild is registered beneath XPCProbe, the class `takeProbe:` allows by default, which is
// what lets the call at the end of the first test through.
QEL_REGISTER_CLASS(ProbeChild, "XPCProbe");
QEL_REGISTER_CLASS(Stranger, "NSObject");

namespace {

class ConnectionTest : public ServiceFolders {};

TEST_F(ConnectionTest, CallsArriveInOrderOnTheConnectionQueueAndRepliesComeBack) {
    listen();
    auto client = connect();
    auto proxy = client.proxy();
    ASSERT_TRUE(proxy);

    std::mutex m;
    std::vector<std::int64_t> replies;
    std::atomic<bool> replyOffQueue{false};
    proxy->hello();
    for (int i = 0; i < 40; ++i) proxy->noteWithText(std::to_string(i));
    for (int i = 0; i < 5; ++i) {
        // The reply block captures the client connection's queue so it can check that replies run
        // there; any reply run elsewhere sets the flag checked at the end.
        proxy->addWithNumber(i * 10, [&, q = client.connection->queue()](std::int64_t v) {
            if (!q->isCurrent()) replyOffQueue = true;
            std::lock_guard lock(m);
            replies.push_back(v);
        });
    }
    auto child = std::make_shared<ProbeChild>();
    child->text = "kid";
    proxy->takeProbe(child);  // a subclass of an allowed class is allowed

    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return replies.size() == 5;
    }));
    auto service = server.service(0);
    // 47 calls: one hello, 40 notes, five adds and one probe, in the order they were sent.
    ASSERT_TRUE(eventually([&] { return service->count() == 47; }));
    auto calls = service->snapshot();
    EXPECT_EQ(calls.front(), "hello");
    for (int i = 0; i < 40; ++i) EXPECT_EQ(calls[1 + i], "note " + std::to_string(i));
    // The first add lands at index 41, right after hello at 0 and the 40 notes at 1 to 40.
    EXPECT_EQ(calls[41], "add 0");
    EXPECT_EQ(calls.back(), "probe XPCProbeChild kid");
    // The service answers each add with its number plus one, so 0, 10, 20, 30, 40 come back as 1,
    // 11, 21, 31, 41.
    EXPECT_EQ(replies, (std::vector<std::int64_t>{1, 11, 21, 31, 41}));
    EXPECT_FALSE(replyOffQueue);
    EXPECT_FALSE(service->offQueue);
}

// The thread that reads a call runs it itself when the connection's queue is free, and queues
// it when the queue is busy. Every tenth note here keeps the server's queue busy for a moment,
// so calls go both ways, on several connections at once, while replies come back both ways
// too. Each call arrives once and in the order sent, calls of one connection never overlap, and
// the replies come back in order on the client's queue.
TEST_F(ConnectionTest, CallsKeepTheirOrderWhetherTheReaderRunsThemOrQueuesThem) {
    listen();
    constexpr int kClients = 4, kCalls = 400;
    std::vector<Client> senderSides;
    for (int c = 0; c < kClients; ++c) {
        senderSides.push_back(connect());
        senderSides.back().proxy()->hello();
        // Waiting for each accept before the next connect keeps `server.connection(c)` and
        // `server.service(c)` on the same index as `senderSides[c]`.
        ASSERT_TRUE(eventually([&] { return server.accepted() == static_cast<std::size_t>(c + 1); }));
    }
    // Shared: a queued pause may still run after the checks.
    auto overlap = std::make_shared<std::atomic<int>>(0);
    for (int c = 0; c < kClients; ++c) {
        auto queue = server.connection(c)->queue();
        auto active = std::make_shared<std::atomic<int>>(0);
        auto notes = std::make_shared<std::atomic<int>>(0);
        // `active` counts calls of this connection running right now, and `overlap` counts every
        // call that started while another was running. Every tenth note queues a 300 µs pause on
        // the same queue, so the calls that follow find it busy and are queued, not run by the
        // reader.
        server.service(c)->onNote = [overlap, queue, active, notes] {
            // `fetch_add` returns the count from before, so a nonzero value means another call or
            // pause was already running.
            if (active->fetch_add(1) != 0) ++*overlap;
            if (++*notes % 10 == 0)
                queue->async([overlap, active] {
                    if (active->fetch_add(1) != 0) ++*overlap;
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    active->fetch_sub(1);
                });
            active->fetch_sub(1);
        };
    }

    struct Replies {
        std::mutex m;
        std::vector<std::int64_t> values;
        bool offQueue = false;
    };
    std::vector<std::shared_ptr<Replies>> replies;
    std::vector<std::thread> senders;
    // Every sender's record is made before any sender starts: they read the vector.
    for (int c = 0; c < kClients; ++c) replies.push_back(std::make_shared<Replies>());
    for (int c = 0; c < kClients; ++c) {
        senders.emplace_back([&, c] {
            auto proxy = senderSides[c].proxy();
            auto q = senderSides[c].connection->queue();
            for (int i = 0; i < kCalls; ++i) {
                // Every seventh call, i = 6, 13, … 398, is an add: 57 adds and 343 notes out of
                // 400, so 401 calls are expected on the server with hello.
                if (i % 7 == 6) {
                    proxy->addWithNumber(i, [r = replies[c], q](std::int64_t v) {
                        std::lock_guard lock(r->m);
                        if (!q->isCurrent()) r->offQueue = true;
                        r->values.push_back(v);
                    });
                } else {
                    proxy->noteWithText(std::to_string(i));
                }
            }
        });
    }
    for (auto& t : senders) t.join();

    std::vector<std::string> expectedCalls{"hello"};
    std::vector<std::int64_t> expectedReplies;
    for (int i = 0; i < kCalls; ++i) {
        if (i % 7 == 6) {
            expectedCalls.push_back("add " + std::to_string(i));
            expectedReplies.push_back(i + 1);
        } else {
            expectedCalls.push_back("note " + std::to_string(i));
        }
    }
    for (int c = 0; c < kClients; ++c) {
        ASSERT_TRUE(eventually(
            [&] {
                std::lock_guard lock(replies[c]->m);
                // The wait uses `>=` so it ends even if calls were duplicated; the exact
                // comparisons below then catch any extra or misordered call.
                return replies[c]->values.size() >= expectedReplies.size() &&
                       server.service(c)->count() >= expectedCalls.size();
            },
            60))
            << "client " << c;
        // A sync on the server's queue lets every queued call and pause finish, so the snapshot is
        // complete before it is compared.
        server.connection(c)->queue()->sync([] {});
        EXPECT_EQ(server.service(c)->snapshot(), expectedCalls) << "client " << c;
        std::lock_guard lock(replies[c]->m);
        EXPECT_EQ(replies[c]->values, expectedReplies) << "client " << c;
        EXPECT_FALSE(replies[c]->offQueue) << "client " << c;
    }
    EXPECT_EQ(overlap->load(), 0) << "calls of one connection ran at the same time";
}

TEST_F(ConnectionTest, RepliesCarryObjectsAndNoneAndAnErrorWithTheDefaultClasses) {
    listen();
    auto client = connect();
    std::mutex m;
    std::vector<std::string> got;
    // Each result is recorded as "path error", with "-" for whichever is absent.
    auto record = [&](std::shared_ptr<foundation::URL> url, foundation::ErrorPtr error) {
        std::lock_guard lock(m);
        got.push_back((url ? url->path() : "-") + " " +
                      (error ? error->domain() + ":" + std::to_string(error->code()) : "-"));
    };
    client.proxy()->locateWithName("a", record);
    client.proxy()->locateWithName("", record);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return got.size() == 2;
    }));
    EXPECT_EQ(got[0], "/srv/a -");
    // An empty name gets no URL and an error of domain TestDomain with code 3.
    EXPECT_EQ(got[1], "- TestDomain:3");
}

TEST_F(ConnectionTest, PeerCredentialsComeFromTheSocket) {
    listen();
    auto client = connect();
    client.proxy()->hello();
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; }));
    auto serverSide = server.connection(0);
    // The client runs in the test's own process, so the peer's pid and euid read from the socket
    // are the test's own.
    EXPECT_EQ(serverSide->processIdentifier(), ::getpid());
    EXPECT_EQ(serverSide->effectiveUserIdentifier(), ::geteuid());
    EXPECT_GE(serverSide->peerProcessDescriptor(), 0);
    EXPECT_EQ(client.connection->processIdentifier(), ::getpid());
}

TEST_F(ConnectionTest, AMissingServiceInvalidatesAndFailsRepliesThroughTheErrorHandler) {
    LogCapture logs;
    auto client = connect(0, "no.such.service");
    std::atomic<int> errors{0};
    std::atomic<std::int64_t> code{0};
    std::atomic<bool> replied{false};
    auto proxy = xpc::proxyAs<ITestService>(
        client.connection->remoteObjectProxyWithErrorHandler([&](const foundation::ErrorPtr& e) {
            code = e->code();
            ++errors;
        }));
    proxy->addWithNumber(1, [&](std::int64_t) { replied = true; });
    // A name no listener serves ends the connection for good: the invalidation handler runs, not
    // the interruption handler, and the pending reply fails through the error handler.
    ASSERT_TRUE(eventually([&] { return client.invalidated->load() == 1 && errors.load() == 1; }));
    EXPECT_EQ(code.load(), xpc::kConnectionInvalidError);
    EXPECT_TRUE(logs.contains("no.such.service"));
    // A proxy of an ended connection drops messages; its error handler hears of each.
    proxy->addWithNumber(2, [&](std::int64_t) { replied = true; });
    client.proxy()->hello();
    ASSERT_TRUE(eventually([&] { return errors.load() == 2; }));
    client.connection->invalidate();
    // The semaphore is signalled from a task queued behind any handler work, so the counts below
    // are read only after the second invalidation has been handled.
    dispatch::Semaphore drained(0);
    client.connection->queue()->async([&] { drained.signal(); });
    drained.wait();
    // Still one invalidation after invalidating again: the handler is not run a second time.
    EXPECT_EQ(client.invalidated->load(), 1);
    EXPECT_EQ(client.interrupted->load(), 0);
    // No reply block ran, neither for the call before the failure nor for the call after it.
    EXPECT_FALSE(replied);
}

TEST_F(ConnectionTest, APeerThatGoesAwayInterruptsAndTheNextMessageConnectsAgain) {
    listen();
    auto client = connect();
    auto proxy = xpc::proxyAs<ITestService>(
        client.connection->remoteObjectProxyWithErrorHandler([&](const foundation::ErrorPtr&) {}));
    proxy->hello();
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; }));

    // The server side ends: the client hears an interruption, not an invalidation.
    std::atomic<std::int64_t> code{0};
    auto waiting = xpc::proxyAs<ITestService>(
        client.connection->remoteObjectProxyWithErrorHandler([&](const foundation::ErrorPtr& e) { code = e->code(); }));
    // With the reply held back, the add is still pending when the server side ends, so its error
    // handler hears the interruption.
    server.service(0)->repliesPerAdd = 0;  // holds the reply back
    waiting->addWithNumber(5, [](std::int64_t) {});
    ASSERT_TRUE(eventually([&] { return server.service(0)->count() == 2; }));
    server.connection(0)->invalidate();
    ASSERT_TRUE(eventually([&] { return client.interrupted->load() == 1; }));
    EXPECT_EQ(code.load(), xpc::kConnectionInterruptedError);
    EXPECT_EQ(client.invalidated->load(), 0);

    // After an interruption the same connection can be used again: this note makes a second
    // accepted connection on the server, seen as `service(1)`.
    proxy->noteWithText("again");
    ASSERT_TRUE(eventually([&] { return server.accepted() == 2 && server.service(1)->count() == 1; }));
    EXPECT_EQ(server.service(1)->snapshot()[0], "note again");

    // Interruption then invalidation: both handlers, each once.
    client.connection->invalidate();
    // Invalidating twice counts once.
    client.connection->invalidate();
    ASSERT_TRUE(eventually([&] { return client.invalidated->load() == 1; }));
    EXPECT_EQ(client.interrupted->load(), 1);
}

TEST_F(ConnectionTest, TwoClientsAreServedAtTheSameTime) {
    listen();
    auto a = connect();
    a.proxy()->hello();
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; }));
    auto b = connect();
    // A's call waits inside its handler until B's call has arrived on B's own queue.
    std::mutex m;
    std::condition_variable cv;
    bool bArrived = false;
    std::atomic<bool> aSawB{false};
    std::atomic<bool> aDone{false};
    // A's handler blocks on its queue for up to 10 s until B's handler flags it; if B's call could
    // not run while A's is inside its handler, the wait times out and `aSawB` stays false.
    server.service(0)->onNote = [&] {
        std::unique_lock lock(m);
        aSawB = cv.wait_for(lock, std::chrono::seconds(10), [&] { return bArrived; });
        aDone = true;
    };
    a.proxy()->noteWithText("a");
    b.proxy()->hello();
    ASSERT_TRUE(eventually([&] { return server.accepted() == 2; }));
    // B's handler is set only once B is accepted, since `service(1)` exists only then.
    server.service(1)->onNote = [&] {
        std::lock_guard lock(m);
        bArrived = true;
        cv.notify_all();
    };
    b.proxy()->noteWithText("b");
    ASSERT_TRUE(eventually([&] { return aDone.load(); }));
    EXPECT_TRUE(aSawB);
}

// Calls that wait inside their handlers, on several connections at once, hold the threads
// that read them: the last client is still read and served, and its call lets the others go.
TEST_F(ConnectionTest, CallsWaitingInTheirHandlersLeaveTheNextClientServed) {
    listen();
    constexpr int kWaiting = 5;
    std::vector<Client> waitingClients;
    for (int c = 0; c < kWaiting; ++c) {
        waitingClients.push_back(connect());
        waitingClients.back().proxy()->hello();
        ASSERT_TRUE(eventually([&] { return server.accepted() == static_cast<std::size_t>(c + 1); }));
    }
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        int inside = 0;
        int sawOpen = 0;
    };
    auto gate = std::make_shared<Gate>();
    for (int c = 0; c < kWaiting; ++c) {
        // Each waiting handler counts itself inside and blocks until the last client opens the
        // gate; `sawOpen` counts only those that saw it open before their 10 s ran out.
        server.service(c)->onNote = [gate] {
            std::unique_lock lock(gate->m);
            ++gate->inside;
            gate->cv.notify_all();
            if (gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->open; })) ++gate->sawOpen;
        };
    }
    for (auto& c : waitingClients) c.proxy()->noteWithText("wait");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(gate->m);
        return gate->inside == kWaiting;
    }));
    auto last = connect();
    last.proxy()->hello();
    // The last client must still be accepted and read while five handlers hold their threads.
    ASSERT_TRUE(eventually([&] { return server.accepted() == kWaiting + 1; }));
    server.service(kWaiting)->onNote = [gate] {
        std::lock_guard lock(gate->m);
        gate->open = true;
        gate->cv.notify_all();
    };
    last.proxy()->noteWithText("open");
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard lock(gate->m);
            return gate->open;
        },
        20));
    // Syncing each waiting connection's queue lets its handler return, so `sawOpen` is final when
    // it is read.
    for (int c = 0; c < kWaiting; ++c) server.connection(c)->queue()->sync([] {});
    std::lock_guard lock(gate->m);
    EXPECT_EQ(gate->sawOpen, kWaiting) << "a waiting call timed out before the last client was served";
}

TEST_F(ConnectionTest, AReplyBlockCalledTwiceRepliesOnce) {
    LogCapture logs;
    listen();
    auto client = connect();
    client.proxy()->hello();
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; }));
    // The service now calls each add's reply block twice.
    server.service(0)->repliesPerAdd = 2;
    std::atomic<int> replies{0};
    client.proxy()->addWithNumber(1, [&](std::int64_t) { ++replies; });
    client.proxy()->addWithNumber(2, [&](std::int64_t) { ++replies; });
    // Two adds, two replies: the second call of each block sends nothing and is logged as "given
    // twice".
    ASSERT_TRUE(eventually([&] { return replies.load() == 2; }));
    EXPECT_TRUE(logs.contains("given twice"));
    client.proxy()->hello();
    // Four calls (hello, two adds, hello) have run, yet still only two replies came, and the
    // connection was not ended for it.
    ASSERT_TRUE(eventually([&] { return server.service(0)->count() == 4; }));
    EXPECT_EQ(replies.load(), 2);
    EXPECT_EQ(client.invalidated->load(), 0);
}

TEST_F(ConnectionTest, ARefusingDelegateDropsTheClient) {
    server.accept = false;
    listen();
    auto client = connect();
    client.proxy()->hello();
    // The client sees either an interruption or an invalidation; the test accepts both.
    ASSERT_TRUE(eventually([&] { return client.interrupted->load() + client.invalidated->load() >= 1; }));
    EXPECT_EQ(server.accepted(), 0u);
    // The delegate was asked at least once yet accepted no connection.
    EXPECT_GE(server.asked, 1);
}

TEST_F(ConnectionTest, ProxiesAnswerForTheirInterfaceAndItsAdoptedOnes) {
    // No listener is started: conformance and selector answers come from the proxy's own
    // interface.
    auto client = connect();
    auto proxy = client.connection->remoteObjectProxy();
    EXPECT_TRUE(proxy->conformsToProtocol("ITestService"));
    EXPECT_TRUE(proxy->conformsToProtocol("ITestGreeter"));
    EXPECT_FALSE(proxy->conformsToProtocol("IOther"));
    EXPECT_TRUE(proxy->respondsToSelector("ping"));  // optional
    EXPECT_TRUE(proxy->respondsToSelector("hello"));  // adopted
    EXPECT_FALSE(proxy->respondsToSelector("nope"));
    EXPECT_TRUE(xpc::proxyAs<ITestGreeter>(proxy));

    // A connection with no interface set gives a proxy that conforms to nothing, and casting it
    // fails.
    auto bare = xpc::Connection::initWithMachServiceName(name);
    clients.push_back(bare);
    auto noInterface = bare->remoteObjectProxy();
    EXPECT_FALSE(noInterface->conformsToProtocol("ITestService"));
    EXPECT_FALSE(xpc::proxyAs<ITestService>(noInterface));
}

TEST(InterfaceTest, DefaultClassesAndSetClasses) {
    LogCapture logs;
    auto i = xpc::Interface::interfaceWithProtocol<ITestService>();
    using S = xpc::ClassNameSet;
    // The arguments are the selector, the argument's index and whether it is an argument of the
    // reply block rather than of the call.
    EXPECT_EQ(i->classesForSelector("noteWithText:", 0, false), S{"NSString"});
    EXPECT_EQ(i->classesForSelector("takeProbe:", 0, false), S{"XPCProbe"});
    EXPECT_EQ(i->classesForSelector("addWithNumber:reply:", 0, false), S{"NSNumber"});
    EXPECT_EQ(i->classesForSelector("locateWithName:reply:", 0, true), S{"NSURL"});
    EXPECT_EQ(i->classesForSelector("locateWithName:reply:", 1, true), S{"NSError"});
    EXPECT_EQ(i->classesForSelector("hello", 0, false), S{});

    // `setClasses` replaces the allowed set for one argument; the result is compared as a set, so
    // the order given does not matter.
    i->setClasses({"XPCProbe", "NSString"}, "takeProbe:", 0, false);
    EXPECT_EQ(i->classesForSelector("takeProbe:", 0, false), (S{"NSString", "XPCProbe"}));
    i->setClasses({"NSError", "NSDictionary"}, "locateWithName:reply:", 1, true);
    EXPECT_EQ(i->classesForSelector("locateWithName:reply:", 1, true), (S{"NSDictionary", "NSError"}));
    // The set given for the reply's argument 1 does not carry over to the call's own argument 1.
    EXPECT_EQ(i->classesForSelector("locateWithName:reply:", 1, false), S{});

    // A selector the interface lacks and an index out of range leave every set as it was, and the
    // unknown selector is logged.
    i->setClasses({"NSString"}, "unknown:", 0, false);
    i->setClasses({"NSString"}, "takeProbe:", 3, false);
    i->setClasses({"NSString"}, "addWithNumber:reply:", 0, false);  // a number takes no classes
    EXPECT_EQ(i->classesForSelector("addWithNumber:reply:", 0, false), S{"NSNumber"});
    EXPECT_TRUE(logs.contains("unknown:"));
}

}  // namespace
