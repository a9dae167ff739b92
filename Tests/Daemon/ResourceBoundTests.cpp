// The daemon's memory against genuine clients that stop and never read their replies while
// removal requests keep coming on their connections: it stays within its documented bound, a
// client that reads is served meanwhile, and the memory is given back once they go.
//
// QEL_FLOOD_SECONDS sets how long the flood goes on once the bound is reached (default 2).

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Foundation/KeyedArchiver.h"
#include "Foundation/URL.h"
#include "PrivateDaemon.h"
#include "XPC/Message.h"

using namespace daemontest;

namespace {

constexpr std::size_t kMiB = 1u << 20;
// The daemon's documented bounds (README, "Memory"): what its clients' connections may hold,
// per user, and its resident memory with them full.
constexpr std::size_t kPerUserShare = 2 * kMiB;
constexpr std::size_t kClientBuffers = 16 * kMiB;
constexpr std::size_t kResidentBound = 64 * kMiB;
// What the budget lets each connection take beyond its bound: the read that reached it (64 KiB)
// and one message with its reply.
constexpr std::size_t kReadChunk = 64 * 1024;
// What may stay resident once the flood is gone (README, "Memory").
constexpr std::size_t kLeftAfterDrain = 8 * kMiB;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's redzones and shadow make each block of the daemon cost about twice as much.
constexpr std::size_t kSanitizerFactor = 2;
#else
constexpr std::size_t kSanitizerFactor = 1;
#endif

const std::string kHeldClient = std::string(QEL_BINARY_DIR) + "/Tests/Daemon/qel-test-held-client";

double floodSeconds() {
    const char* text = std::getenv("QEL_FLOOD_SECONDS");
    double seconds = text ? std::atof(text) : 0;
    return seconds > 0 ? seconds : 2;
}

// A path as long as paths get, so that each reply (which carries it) is large.
std::string deepPath(const std::string& prefix, std::uint64_t n) {
    std::string deep = prefix;
    while (deep.size() < 3800) deep += "/" + std::string(200, 'd');
    return deep + "/" + std::to_string(n);
}

std::vector<std::uint8_t> removalFrame(const std::string& path, std::uint64_t sequence) {
    xpc::Message m;
    m.kind = xpc::Message::Kind::Call;
    m.selector = "removeItemAt:completion:";
    m.sequence = sequence;
    m.arguments.push_back(
        foundation::KeyedArchiver::archivedDataWithRootObject(foundation::URL::fileURLWithPath(path)).value());
    return m.frame();
}

// A genuine client, stopped, whose connection the test holds: requests go in, nobody reads.
class StoppedClient {
public:
    StoppedClient(PrivateDaemon& daemon, const std::string& program, uid_t uid) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        pid_ = daemon.spawn({program, daemon.socket()}, {{pair[1], 3}}, uid);
        ::close(pair[1]);
        char byte;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC) == 1 && CMSG_FIRSTHDR(&message))
            std::memcpy(&socket_, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof socket_);
        ::close(pair[0]);
        int status = 0;
        stopped_ = ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    }
    ~StoppedClient() { end(); }

    bool ready() const { return socket_ >= 0 && stopped_; }

    // One request whose reply is read: the size of a reply frame.
    std::size_t replySize(const std::string& prefix) {
        ++sequence_;
        auto frame = removalFrame(deepPath(prefix, sequence_), sequence_);
        if (::send(socket_, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size())) return 0;
        timeval tv{30, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::uint8_t header[4];
        if (::recv(socket_, header, 4, MSG_WAITALL) != 4) return 0;
        std::size_t body = (std::size_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        std::vector<std::uint8_t> rest(body);
        if (::recv(socket_, rest.data(), body, MSG_WAITALL) != ssize_t(body)) return 0;
        return 4 + body;
    }

    // Removal requests of deep paths below `prefix`, written without end; the writer waits
    // while the daemon does not read.
    void flood(const std::string& prefix) {
        writer_ = std::thread([this, prefix] {
            while (!stop_) {
                auto frame = removalFrame(deepPath(prefix, sequence_ + 1), sequence_ + 1);
                ++sequence_;
                for (std::size_t at = 0; at < frame.size();) {
                    ssize_t n = ::send(socket_, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
                    if (n <= 0) return;
                    at += static_cast<std::size_t>(n);
                }
            }
        });
    }

    // The client goes: its connection ends.
    void end() {
        stop_ = true;
        if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
        if (writer_.joinable()) writer_.join();
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int socket_ = -1;
    bool stopped_ = false;
    std::uint64_t sequence_ = 0;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

TEST(ResourceBoundTest, StoppedClientsThatNeverReadKeepTheDaemonBoundedAndItComesBackDownAfterThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
    PrivateDaemon daemon;
    // The sanitizer's quarantine would keep every freed block: the daemon's own memory is measured.
    std::string sanitizer = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") + std::string(":") : "";
    daemon.env["ASAN_OPTIONS"] =
        sanitizer + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=100";
    ASSERT_TRUE(daemon.start());
    const std::string genuine = daemon.signedCopy(kClient, "signed-client");
    const std::string held = daemon.signedCopy(kHeldClient, "held-client");
    auto served = [&](const std::vector<std::string>& args) { return daemon.run(genuine, args); };
    ASSERT_EQ(served({"check"}).output, "{\"available\":true}\n");
    const std::size_t before = daemon.residentBytes();

    // Three users' clients, each stopped once connected and accepted.
    const std::vector<uid_t> users = {0, 65534, 62001};
    std::vector<std::unique_ptr<StoppedClient>> clients;
    for (std::size_t k = 0; k < users.size(); ++k) {
        clients.push_back(std::make_unique<StoppedClient>(daemon, held, users[k]));
        ASSERT_TRUE(clients.back()->ready());
        ASSERT_TRUE(eventually([&] { return count(daemon.log(), "\"setup connection\"") == k + 2; })) << daemon.log();
    }
    const std::size_t reply = clients[0]->replySize(daemon.root + "/flood-sample");
    ASSERT_GT(reply, 0u);
    for (std::size_t k = 0; k < clients.size(); ++k) clients[k]->flood(daemon.root + "/flood-" + std::to_string(k));

    // The bound is reached once each client has been handled more replies than its user's share
    // can hold; it then stays there however long the flood goes on.
    std::vector<std::size_t> handled(clients.size());
    std::ifstream log(daemon.support + "/log/QelDaemon.log");
    std::string partial;
    auto look = [&] {
        log.clear();
        for (std::string line; std::getline(log, line);) {
            if (log.eof()) {  // not a whole line yet
                partial += line;
                break;
            }
            line = partial + line;
            partial.clear();
            for (std::size_t k = 0; k < clients.size(); ++k)
                if (line.find("remove item at:") != std::string::npos &&
                    line.find("/flood-" + std::to_string(k) + "/") != std::string::npos)
                    ++handled[k];
        }
    };
    auto handledText = [&] {
        return "handled " + std::to_string(handled[0]) + ", " + std::to_string(handled[1]) + ", " +
               std::to_string(handled[2]) + " requests of " + std::to_string(reply) + " bytes";
    };
    std::size_t peak = 0;
    auto sample = [&] { peak = std::max(peak, daemon.residentBytes()); };
    ASSERT_TRUE(eventually(
        [&] {
            sample();
            look();
            return std::all_of(handled.begin(), handled.end(),
                               [&](std::size_t n) { return n * reply >= kPerUserShare; });
        },
        120))
        << handledText();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(floodSeconds());
    bool genuineServed = false;
    while (std::chrono::steady_clock::now() < until) {
        sample();
        // A client that reads is served all the while, also of the user whose share is spent.
        if (!genuineServed) genuineServed = served({"check"}).output == "{\"available\":true}\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sample();
    EXPECT_TRUE(genuineServed);
    std::string victim = daemon.root + "/victim";
    std::ofstream(victim) << "x";
    EXPECT_EQ(served({"remove", victim}).status, 0);
    EXPECT_FALSE(fs::exists(victim));
    // What was handled fits the share, with the socket's own buffer and one read beyond it.
    look();
    for (std::size_t k = 0; k < clients.size(); ++k)
        EXPECT_LE(handled[k] * reply, kPerUserShare + 2 * kMiB) << handledText();
    const std::size_t overshoot = (clients.size() + 1) * (kReadChunk + 2 * reply);
    EXPECT_LE(peak - before, (kClientBuffers + overshoot) * kSanitizerFactor)
        << "resident " << before / kMiB << " MB before, " << peak / kMiB << " MB at most";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(peak, kResidentBound);
#endif

    for (auto& c : clients) c->end();
    // The freed buffers mostly go back to the system with the allocator's own trimming.
    std::size_t after = 0;
    EXPECT_TRUE(eventually([&] { return (after = daemon.residentBytes()) <= before + kLeftAfterDrain; }))
        << "resident " << before / 1024 << " KiB before, " << after / 1024 << " KiB after";
    std::cout << "resident memory: " << before / kMiB << " MB before, " << peak / kMiB << " MB at most during a "
              << floodSeconds() << " s flood at the bound, " << after / kMiB << " MB after; " << handledText() << "\n";
    EXPECT_TRUE(daemon.alive());
}

}  // namespace
