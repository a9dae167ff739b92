// A peer that ends its stream (a half-close) is heard whatever the reader was doing when the end
// came: running a call itself, reading, or idle with the socket armed.

#include <atomic>
#include <set>

#include "XPCTestSupport.h"

using namespace xpctest;

namespace {

class HalfCloseTest : public ServiceFolders {
protected:
    std::string socketPath() { return plainDir + "/" + name; }
};

std::vector<std::uint8_t> noteFrame(const std::string& text) {
    return callFrame("noteWithText:", {archived(foundation::String::make(text))});
}

TEST_F(HalfCloseTest, AnEndIsHeardWhateverTheReaderIsDoingWhenItComes) {
    struct Case {
        const char* what;
        bool endDuringCall;  // the end comes while the reader runs the call
        bool partialAtEnd;  // a frame in part comes along with the end
        const char* logged;  // "" for a plain end
    };
    const std::vector<Case> cases = {
        {"end while the call runs", true, false, ""},
        {"part of a frame and the end while the call runs", true, true, "truncated frame"},
        {"end after the call", false, false, ""},
        {"part of a frame and the end after the call", false, true, "truncated frame"},
    };
    // The call waits until its peer has sent the rest: the reader is inside it when the end comes.
    std::mutex m;
    std::condition_variable cv;
    std::set<std::string> ended;
    server.configure = [&](const std::shared_ptr<xpc::Connection>& c) {
        auto service = std::dynamic_pointer_cast<RecordingService>(c->exportedObject());
        service->onNote = [&, s = service.get()] {
            auto calls = s->snapshot();
            const std::string text = calls.back().substr(5);
            if (text.rfind("wait:", 0) != 0) return;
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return ended.count(text) > 0; });
        };
    };
    listen();
    constexpr int kPeers = 8;
    constexpr int kRounds = 25;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < kRounds; ++round) {
            LogCapture logs;
            std::vector<std::thread> peers;
            std::atomic<int> heard{0};
            for (int p = 0; p < kPeers; ++p) {
                peers.emplace_back([&, p] {
                    const std::string text = std::string(c.endDuringCall ? "wait:" : "go:") + std::to_string(round) +
                                             "." + std::to_string(p);
                    RawPeer peer(socketPath());
                    if (!peer.connected()) return;
                    peer.write(noteFrame(text));
                    if (c.endDuringCall)
                        // The call has begun before the end is sent.
                        eventually([&] {
                            for (std::size_t i = 0; i < server.accepted(); ++i)
                                for (const auto& call : server.service(i)->snapshot())
                                    if (call == "note " + text) return true;
                            return false;
                        });
                    if (c.partialAtEnd) peer.write({0, 0, 0, 100, 1, 0, 0});
                    peer.shutdownWrite();
                    {
                        std::lock_guard lock(m);
                        ended.insert(text);
                    }
                    cv.notify_all();
                    if (peer.closedByPeer()) ++heard;
                });
            }
            for (auto& t : peers) t.join();
            ASSERT_EQ(heard.load(), kPeers) << "round " << round;
            if (*c.logged) {
                ASSERT_TRUE(eventually([&] { return logs.count(c.logged) == kPeers; })) << logs.all();
            }
        }
    }
}

}  // namespace
