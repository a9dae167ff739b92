// MLog beside an asynchronous spdlog file logger, in one run.
//   caller side: what a call costs the calling thread (writing happens elsewhere)
//   throughput:  lines per second until the last line is in the file
// Both loggers write "<date>: <line>\n" records of the same line to a file in a temporary folder.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "FileLogger.h"
#include "Foundation/ProcessInfo.h"
#include "MLog.h"

namespace fs = std::filesystem;

namespace {

fs::path gRoot;
constexpr int kBatch = 10000;
const std::string kMessage = "runUninstallQelScript: /tmp/uninstallQel.sh";

fs::path logFile() {
    return gRoot / "Library/Application Support/com.jx.qel/log" / (foundation::ProcessInfo::processName() + ".log");
}

// Switches the MLog file sink on (the file exists) or off (it does not) for what follows.
void useLogFile(bool on) {
    MLogFlushForTesting();
    fs::remove(logFile());
    if (on) {
        fs::create_directories(logFile().parent_path());
        std::ofstream(logFile()).close();
    }
    FileLogger::resetSharedForTesting();
}

void MLog_CallerSide(benchmark::State& state, bool withFile) {
    useLogFile(withFile);
    for (auto _ : state) MLog(kMessage, "run(path:)");
    state.SetItemsProcessed(state.iterations());
    MLogFlushForTesting();
}

// The format form, as most call sites use it.
void MLog_CallerSideFormat(benchmark::State& state) {
    useLogFile(true);
    for (auto _ : state)
        MLogF("run(path:)", "runUninstallQelScript: %@ %d", std::string_view("/tmp/uninstallQel.sh"), 42);
    state.SetItemsProcessed(state.iterations());
    MLogFlushForTesting();
}

void MLog_Throughput(benchmark::State& state) {
    useLogFile(true);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) MLog(kMessage, "run(path:)");
        MLogFlushForTesting();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

std::shared_ptr<spdlog::async_logger> makeSpdlog(const std::shared_ptr<spdlog::details::thread_pool>& pool) {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((gRoot / "spdlog.log").string(), true);
    auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::block);
    logger->set_pattern("%Y-%m-%d %H:%M:%S +0000: %v", spdlog::pattern_time_type::utc);
    return logger;
}

void Spdlog_CallerSide(benchmark::State& state) {
    auto pool = std::make_shared<spdlog::details::thread_pool>(131072, 1);
    auto logger = makeSpdlog(pool);
    for (auto _ : state) logger->info("<BG> Bench.cpp run(path:)[1]: \"{}\"", kMessage);
    state.SetItemsProcessed(state.iterations());
}

void Spdlog_CallerSideFormat(benchmark::State& state) {
    auto pool = std::make_shared<spdlog::details::thread_pool>(131072, 1);
    auto logger = makeSpdlog(pool);
    for (auto _ : state)
        logger->info("<BG> Bench.cpp run(path:)[1]: runUninstallQelScript: {} {}",
                     std::string_view("/tmp/uninstallQel.sh"), 42);
    state.SetItemsProcessed(state.iterations());
}

void Spdlog_Throughput(benchmark::State& state) {
    for (auto _ : state) {
        auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto logger = makeSpdlog(pool);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) logger->info("<BG> Bench.cpp run(path:)[1]: \"{}\"", kMessage);
        // Destroying the pool drains its queue and joins its thread.
        logger.reset();
        pool.reset();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

// A fixed count keeps the queued lines (and spdlog's preallocated queue) within memory, and
// spdlog's queue large enough that its callers never wait for the writer.
BENCHMARK_CAPTURE(MLog_CallerSide, no_log_file, false)->Iterations(100000);
BENCHMARK_CAPTURE(MLog_CallerSide, log_file, true)->Iterations(100000);
BENCHMARK(MLog_CallerSideFormat)->Iterations(100000);
BENCHMARK(Spdlog_CallerSide)->Iterations(100000);
BENCHMARK(Spdlog_CallerSideFormat)->Iterations(100000);
BENCHMARK(MLog_Throughput)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Spdlog_Throughput)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::string tmpl = fs::temp_directory_path().string() + "/qel-bench-XXXXXX";
    gRoot = mkdtemp(tmpl.data());
    setenv("QEL_PLATFORM_ROOT", gRoot.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MLogFlushForTesting();
    fs::remove_all(gRoot);
    return 0;
}
