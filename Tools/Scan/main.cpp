// qel-scan [--threads N] [--scan-amount N] ROOT...
// Scans the roots with the folder scanner and prints one JSON line per root; standard error
// says how many entries were found and how long it took, and on a terminal shows the count while
// the scan goes. Exit status: 0, 1 when a root is not there (the others are still scanned), 2
// for a usage error.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "FileSystemScanner.h"

namespace {

// Chosen by measurement (Benchmarks/Scanner): small batches keep every thread busy.
constexpr std::int64_t kDefaultScanAmount = 4;

constexpr const char* kUsage = "usage: qel-scan [--threads N] [--scan-amount N] ROOT...\n";
constexpr const char* kHelp =
    "Scans each ROOT with the folder scanner and prints one JSON line per root: \"path\",\n"
    "\"size\" (bytes), \"children\" (entries directly in it) and \"progress\" (entries found by\n"
    "the whole scan so far).\n"
    "Sizes add up the files' own sizes (bytes, not disk blocks) below the root, reached through\n"
    "folders only: symbolic links are not followed and add nothing, and a file with several hard\n"
    "links is counted again for each of them (du -sb counts it once).\n"
    "Standard error says how many entries were found and how long the scan took; on a terminal\n"
    "it also shows the count as the scan goes.\n"
    "  --threads N      folders listed at once (default: the number of cores)\n"
    "  --scan-amount N  folders per listing batch (default 4)\n";

int usage(const char* message) {
    std::cerr << "qel-scan: " << message << "\n" << kUsage;
    return 2;
}

bool positive(const std::string& text, std::int64_t& out) {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 1) return false;
    out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned cores = std::thread::hardware_concurrency();
    std::int64_t threads = cores ? cores : 1;
    std::int64_t scanAmount = kDefaultScanAmount;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--threads" || arg == "--scan-amount") {
            if (i + 1 >= argc) return usage((arg + " needs a value").c_str());
            if (!positive(argv[++i], arg == "--threads" ? threads : scanAmount))
                return usage((arg + " needs a whole number of at least 1").c_str());
        } else if (arg == "-h" || arg == "--help") {
            std::cout << kUsage << kHelp;
            return 0;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) roots.emplace_back(argv[i]);
        } else if (!arg.empty() && arg[0] == '-') {
            return usage(("unknown option " + arg).c_str());
        } else {
            roots.push_back(arg);
        }
    }
    if (roots.empty()) return usage("no root given");

    // A root that is not there is the caller's mistake, not an empty folder.
    bool failed = false;
    std::vector<std::string> readable;
    for (const auto& root : roots) {
        struct stat st {};
        if (::lstat(root.c_str(), &st) != 0) {
            std::cerr << "qel-scan: " << root << ": " << std::strerror(errno) << "\n";
            failed = true;
        } else {
            readable.push_back(root);
        }
    }
    if (readable.empty()) return 1;

    auto scanner = FileSystemScanner::make(threads, scanAmount);
    auto start = std::chrono::steady_clock::now();
    std::vector<FileSystemScannerItemPtr> items;
    if (::isatty(STDERR_FILENO)) {
        // The count so far, redrawn in place a few times a second, then wiped.
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread scan([&] {
            auto found = scanner->scan(readable);
            std::lock_guard lock(mutex);
            items = std::move(found);
            done = true;
            ended.notify_one();
        });
        std::unique_lock lock(mutex);
        while (!ended.wait_for(lock, std::chrono::milliseconds(200), [&] { return done; }))
            std::fprintf(stderr, "\rqel-scan: %lld entries found...", static_cast<long long>(scanner->progress()));
        lock.unlock();
        scan.join();
        std::fprintf(stderr, "\r\033[K");
    } else {
        items = scanner->scan(readable);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& item : items) {
        nlohmann::ordered_json line = {{"path", item->path()},
                                       {"size", item->size},
                                       {"children", item->children},
                                       {"progress", scanner->progress()}};
        std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    }
    std::cout.flush();
    std::fprintf(stderr, "qel-scan: %lld entries scanned in %.6f s\n", static_cast<long long>(scanner->progress()),
                 seconds);
    std::fflush(stderr);
    // The tree goes with the process: releasing its nodes one by one would only cost time.
    std::_Exit(std::cout && !failed ? 0 : 1);
}
