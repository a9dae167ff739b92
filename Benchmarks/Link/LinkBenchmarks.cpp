// The link's round trip, side by side with a raw Unix-socket ping-pong of the same frames:
//   BM_ValidateRoundTrip   a validate call with its reply over the full link: the peer's proxy,
//                          the program's connection, its exported object handing the call on to
//                          a serial queue standing for the main queue, which replies;
//   BM_LayerRoundTrip      the same frames through the link alone (the exported object replies
//                          on the connection's queue);
//   BM_LayerRoundTripNewIdentifier  the same with an identifier never sent before on each call,
//                          so that its archive is always made afresh;
//   BM_LayerChainedRoundTrip  the link alone with calls made as a program that never waits makes
//                          them: each reply block makes the next call. Per round trip it has
//                          the raw ping-pong's two wake-ups; the rows above add a third, their
//                          caller waking from its wait for the reply (counter round_trip_us);
//   BM_RawSocketPingPong   the same call and reply frames over a socket pair, echoed by a thread
//                          that reads a frame and writes the reply frame back, with no decoding;
//   BM_RawSocketHandOff    the same, but the reading thread hands each call to a second thread
//                          (a mutex and a condition variable), which writes the reply: the least
//                          a program needs to answer on its main thread, as validate does;
//   BM_IdleConnections     what idle connections cost: threads and resident memory per connection.
// The round-trip benchmarks also time each round trip and report its median and 99th percentile
// (counters p50_us and p99_us): on a busy machine the tail tells more than the mean. They also
// report the processor time the whole process spent per round trip (cpu_us, every thread of
// both ends, the raw ping-pong's echo thread included): time spent watching for work counts.
// And the times a thread of the process went to sleep per round trip (sleeps, the voluntary
// context switches of all its threads): each is a wake-up to come, a hand-off between threads.
// Run: LinkBenchmarks [--benchmark_format=json]

#include <benchmark/benchmark.h>

#include <ctime>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Dispatch/Queue.h"
#include "Dispatch/Semaphore.h"
#include "Foundation/Values.h"
#include "XPC/ArgumentCodec.h"
#include "XPC/Connection.h"
#include "XPC/Listener.h"
#include "XPC/Message.h"

// The scheduler's validate method, as the notification link declares it.
class IBenchScheduler {
public:
    virtual ~IBenchScheduler() = default;
    virtual void validateNotificationWithId(const std::string& identifier, std::function<void(bool)> completion) = 0;
};
#define IBenchScheduler_XPC(REQUIRED, OPTIONAL) \
    REQUIRED(2, validateNotificationWithId, "validateNotificationWithId:completionHandler:")
QEL_XPC_PROTOCOL(IBenchScheduler, IBenchScheduler_XPC)

namespace {

const char* const kIdentifier = "com.jx.qel.notification.1";

class Scheduler : public foundation::Object, public IBenchScheduler {
public:
    explicit Scheduler(std::shared_ptr<dispatch::Queue> hop) : hop_(std::move(hop)) {}
    void validateNotificationWithId(const std::string& identifier, std::function<void(bool)> completion) override {
        if (!hop_) {
            completion(identifier == kIdentifier);
            return;
        }
        hop_->async([identifier, completion = std::move(completion)] { completion(identifier == kIdentifier); });
    }

private:
    std::shared_ptr<dispatch::Queue> hop_;
};

// The peer listens; the program connects and exports the scheduler; the peer calls it.
class Link : public xpc::ListenerDelegate {
public:
    explicit Link(bool mainQueueHop) {
        char tmpl[] = "/tmp/qel-link-bench.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ::setenv("QEL_SERVICE_DIR", (root_ + "/user").c_str(), 1);
        ::setenv("QEL_PRIVILEGED_SERVICE_DIR", (root_ + "/system").c_str(), 1);
        listener_ = xpc::Listener::initWithMachServiceName("bench.link");
        holder_ = std::shared_ptr<Link>(this, [](Link*) {});
        listener_->setDelegate(holder_);
        listener_->resume();
        program_ = xpc::Connection::initWithMachServiceName("bench.link");
        program_->setExportedInterface(xpc::Interface::interfaceWithProtocol<IBenchScheduler>());
        program_->setExportedObject(
            std::make_shared<Scheduler>(mainQueueHop ? dispatch::Queue::makeSerial("bench.main") : nullptr));
        // Resuming connects; the peer is ready once it has accepted.
        program_->resume();
        ready_.wait();
    }
    ~Link() {
        listener_->invalidate();
        program_->invalidate();
        if (peer_) peer_->invalidate();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    bool listenerShouldAcceptNewConnection(const std::shared_ptr<xpc::Listener>&,
                                           const std::shared_ptr<xpc::Connection>& c) override {
        c->setRemoteObjectInterface(xpc::Interface::interfaceWithProtocol<IBenchScheduler>());
        c->resume();
        peer_ = c;
        proxy_ = xpc::proxyAs<IBenchScheduler>(c->remoteObjectProxy());
        ready_.signal();
        return true;
    }
    bool roundTrip(const std::string& identifier = kIdentifier) {
        bool answer = false;
        proxy_->validateNotificationWithId(identifier, [&](bool valid) {
            answer = valid;
            done_.signal();
        });
        done_.wait();
        return answer;
    }
    // `count` calls, each made by the previous one's reply block; false if any answered NO.
    bool chain(std::size_t count) {
        std::atomic<bool> allValid{true};
        std::function<void(std::size_t)> call = [&](std::size_t left) {
            proxy_->validateNotificationWithId(kIdentifier, [&, left](bool valid) {
                if (!valid) allValid = false;
                if (left > 1) call(left - 1);
                else done_.signal();
            });
        };
        call(count);
        done_.wait();
        return allValid;
    }

private:
    std::string root_;
    std::shared_ptr<Link> holder_;
    std::shared_ptr<xpc::Listener> listener_;
    std::shared_ptr<xpc::Connection> program_;
    std::shared_ptr<xpc::Connection> peer_;
    std::shared_ptr<IBenchScheduler> proxy_;
    dispatch::Semaphore ready_{0};
    dispatch::Semaphore done_{0};
};

double processCpuUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}
long processSleeps() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// Times of single round trips: a clock read on each side costs tens of nanoseconds against
// tens of microseconds.
class Latencies {
public:
    explicit Latencies(benchmark::State& state)
        : state_(state), cpuStart_(processCpuUs()), sleepsStart_(processSleeps()) {
        samples_.reserve(1 << 16);
    }
    ~Latencies() {
        if (samples_.empty()) return;
        const auto count = static_cast<double>(samples_.size());
        state_.counters["cpu_us"] = (processCpuUs() - cpuStart_) / count;
        state_.counters["sleeps"] = static_cast<double>(processSleeps() - sleepsStart_) / count;
        std::sort(samples_.begin(), samples_.end());
        auto at = [&](double q) {
            return samples_[static_cast<std::size_t>(q * static_cast<double>(samples_.size() - 1))];
        };
        state_.counters["p50_us"] = at(0.50);
        state_.counters["p99_us"] = at(0.99);
    }
    template <class F>
    void time(F&& roundTrip) {
        auto start = std::chrono::steady_clock::now();
        roundTrip();
        samples_.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }

private:
    benchmark::State& state_;
    double cpuStart_;
    long sleepsStart_;
    std::vector<double> samples_;
};

void runLink(benchmark::State& state, bool hop) {
    Link link(hop);
    if (!link.roundTrip()) state.SkipWithError("validate answered NO");
    Latencies latencies(state);
    for (auto _ : state) latencies.time([&] { benchmark::DoNotOptimize(link.roundTrip()); });
}

void BM_ValidateRoundTrip(benchmark::State& state) { runLink(state, true); }
void BM_LayerRoundTrip(benchmark::State& state) { runLink(state, false); }
void BM_LayerRoundTripNewIdentifier(benchmark::State& state) {
    Link link(false);
    std::uint64_t n = 0;
    std::string identifier = kIdentifier;
    const std::size_t base = identifier.size();
    Latencies latencies(state);
    for (auto _ : state) {
        identifier.resize(base);
        identifier += '.';  // a few nanoseconds against the round trip
        identifier += std::to_string(++n);
        latencies.time([&] { benchmark::DoNotOptimize(link.roundTrip(identifier)); });
    }
}

void BM_LayerChainedRoundTrip(benchmark::State& state) {
    constexpr std::size_t kChain = 256;
    Link link(false);
    const double cpuStart = processCpuUs();
    const long sleepsStart = processSleeps();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!link.chain(kChain)) {
            state.SkipWithError("validate answered NO");
            break;
        }
    const double trips = static_cast<double>(state.iterations()) * kChain;
    state.counters["round_trip_us"] =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / trips;
    state.counters["cpu_us"] = (processCpuUs() - cpuStart) / trips;
    state.counters["sleeps"] = static_cast<double>(processSleeps() - sleepsStart) / trips;
}

// The frames a validate call and its reply make on the link.
std::vector<std::uint8_t> validateFrame() {
    xpc::Message m;
    m.kind = xpc::Message::Kind::Call;
    m.sequence = 1;
    m.selector = "validateNotificationWithId:completionHandler:";
    m.arguments.emplace_back(xpc::ArgumentCodec::encode(foundation::String::make(kIdentifier)).value());
    return m.frame();
}
std::vector<std::uint8_t> replyFrame() {
    xpc::Message m;
    m.kind = xpc::Message::Kind::Reply;
    m.sequence = 1;
    m.arguments.emplace_back(xpc::ArgumentCodec::encode(foundation::Number::make(true)).value());
    return m.frame();
}

bool readFrame(int fd, std::vector<std::uint8_t>& buf) {
    auto readAll = [&](std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            ssize_t r = ::read(fd, p, n);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    };
    std::uint8_t head[4];
    if (!readAll(head, 4)) return false;
    const std::size_t len =
        (std::size_t(head[0]) << 24) | (std::size_t(head[1]) << 16) | (std::size_t(head[2]) << 8) | head[3];
    buf.resize(len);
    return readAll(buf.data(), len);
}

bool socketPair(benchmark::State& state, int sv[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) return true;
    state.SkipWithError("socketpair");
    return false;
}

// The caller's side of the raw peers: writes the call frame and reads the reply, timed.
void callAndRead(benchmark::State& state, int fd, const std::vector<std::uint8_t>& call) {
    std::vector<std::uint8_t> buf;
    Latencies latencies(state);
    for (auto _ : state) {
        bool ok = true;
        latencies.time([&] {
            ok = ::write(fd, call.data(), call.size()) == static_cast<ssize_t>(call.size()) && readFrame(fd, buf);
        });
        if (!ok) {
            state.SkipWithError("the peer broke the link");
            break;
        }
    }
}

void BM_RawSocketPingPong(benchmark::State& state) {
    int sv[2];
    if (!socketPair(state, sv)) return;
    const auto call = validateFrame();
    const auto reply = replyFrame();
    std::thread echo([&] {
        std::vector<std::uint8_t> buf;
        while (readFrame(sv[1], buf))
            if (::write(sv[1], reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
    });
    callAndRead(state, sv[0], call);
    ::shutdown(sv[0], SHUT_RDWR);
    echo.join();
    ::close(sv[0]);
    ::close(sv[1]);
    state.counters["frame_bytes"] = static_cast<double>(call.size());
}

void BM_RawSocketHandOff(benchmark::State& state) {
    int sv[2];
    if (!socketPair(state, sv)) return;
    const auto call = validateFrame();
    const auto reply = replyFrame();
    std::mutex mutex;
    std::condition_variable wake;
    std::size_t pending = 0;
    bool closed = false;
    std::thread answerer([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return pending > 0 || closed; });
            if (pending == 0) return;
            --pending;
            lock.unlock();
            const bool wrote = ::write(sv[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
            lock.lock();
            if (!wrote) return;
        }
    });
    std::thread reader([&] {
        std::vector<std::uint8_t> buf;
        while (readFrame(sv[1], buf)) {
            {
                std::lock_guard lock(mutex);
                ++pending;
            }
            wake.notify_one();
        }
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        wake.notify_one();
    });
    callAndRead(state, sv[0], call);
    ::shutdown(sv[0], SHUT_RDWR);
    reader.join();
    answerer.join();
    ::close(sv[0]);
    ::close(sv[1]);
}

std::size_t threads() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (auto* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}
double residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6);
    return 0;
}

class Accepting : public xpc::ListenerDelegate {
public:
    std::atomic<std::size_t> accepted{0};
    bool listenerShouldAcceptNewConnection(const std::shared_ptr<xpc::Listener>&,
                                           const std::shared_ptr<xpc::Connection>& c) override {
        c->setExportedInterface(xpc::Interface::interfaceWithProtocol<IBenchScheduler>());
        c->setExportedObject(std::make_shared<Scheduler>(nullptr));
        c->resume();
        ++accepted;
        return true;
    }
};

void BM_IdleConnections(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    char tmpl[] = "/tmp/qel-link-idle.XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    ::setenv("QEL_SERVICE_DIR", (root + "/user").c_str(), 1);
    for (auto _ : state) {
        auto delegate = std::make_shared<Accepting>();
        auto listener = xpc::Listener::initWithMachServiceName("bench.idle");
        listener->setDelegate(delegate);
        listener->resume();
        const std::size_t threadsBefore = threads();
        const double rssBefore = residentKiB();
        std::vector<std::shared_ptr<xpc::Connection>> clients;
        for (std::size_t i = 0; i < count; ++i) {
            auto c = xpc::Connection::initWithMachServiceName("bench.idle");
            c->setRemoteObjectInterface(xpc::Interface::interfaceWithProtocol<IBenchScheduler>());
            c->resume();
            dispatch::Semaphore answered(0);
            xpc::proxyAs<IBenchScheduler>(c->remoteObjectProxy())->validateNotificationWithId(kIdentifier, [&](bool) {
                answered.signal();
            });
            answered.wait();
            clients.push_back(c);
        }
        state.counters["threads_added"] = static_cast<double>(threads()) - static_cast<double>(threadsBefore);
        state.counters["KiB_per_connection"] = (residentKiB() - rssBefore) / static_cast<double>(count);
        for (auto& c : clients) c->invalidate();
        listener->invalidate();
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace

BENCHMARK(BM_ValidateRoundTrip)->UseRealTime();
BENCHMARK(BM_LayerRoundTrip)->UseRealTime();
BENCHMARK(BM_LayerRoundTripNewIdentifier)->UseRealTime();
BENCHMARK(BM_LayerChainedRoundTrip)->UseRealTime();
BENCHMARK(BM_RawSocketPingPong)->UseRealTime();
BENCHMARK(BM_RawSocketHandOff)->UseRealTime();
BENCHMARK(BM_IdleConnections)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
