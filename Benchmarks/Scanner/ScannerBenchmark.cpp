// Scans one warm tree with every combination of threads and scan amount. The tree is
// $QEL_SCAN_BENCH_ROOT (compare.sh passes the generated one), else a small one made here.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FileSystemScanner.h"

namespace {

// Creates 20×20 folders holding 40 files each, 16,000 files, where file f holds f bytes. An
// existing folder of that name is returned as it is, without checking its contents.
std::string makeSmallTree() {
    std::string root = (std::filesystem::temp_directory_path() / "qel-scan-bench-small").string();
    if (std::filesystem::exists(root)) return root;
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 20; ++b) {
            auto folder = std::filesystem::path(root) / std::to_string(a) / std::to_string(b);
            std::filesystem::create_directories(folder);
            for (int f = 0; f < 40; ++f) std::ofstream(folder / std::to_string(f)) << std::string(f, 'x');
        }
    }
    return root;
}

const std::string& treeRoot() {
    // Computed once per process. An empty variable counts as unset.
    static const std::string root = [] {
        const char* given = std::getenv("QEL_SCAN_BENCH_ROOT");
        return given && *given ? std::string(given) : makeSmallTree();
    }();
    return root;
}

// Only the scan is timed. Freeing the result tree and the scanner happens with timing paused. The
// reported entries come from the last iteration.
void BM_Scan(benchmark::State& state) {
    const auto threads = state.range(0);
    const auto amount = state.range(1);
    std::int64_t entries = 0;
    for (auto _ : state) {
        auto scanner = FileSystemScanner::make(threads, amount);
        auto roots = scanner->scan({treeRoot()});
        entries = scanner->progress();
        benchmark::DoNotOptimize(roots[0]->size);
        state.PauseTiming();
        roots.clear();
        scanner.reset();
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(entries);
    // The count is multiplied by the iterations and divided by the time, giving entries per second
    // over the whole run.
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate);
}

void scanArguments(benchmark::internal::Benchmark* b) {
    long cores = std::max(1u, std::thread::hardware_concurrency());
    // On a machine that reports one core or none, each amount is registered twice with one thread.
    for (long threads : {1L, cores}) {
        for (long amount : {1L, 2L, 4L, 8L, 16L, 64L}) b->Args({threads, amount});
    }
}

}  // namespace

// Real time is measured because the scan's work is spread across threads.
BENCHMARK(BM_Scan)->Apply(scanArguments)->ArgNames({"threads", "amount"})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
