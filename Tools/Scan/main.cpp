// qel-scan [--threads N] [--scan-amount N] ROOT...
// Scans the roots with the folder scanner and prints one JSON line per root; the scan's wall
// time in seconds goes to standard error. Exit status: 0, 1 when a root is not there (the
// others are still scanned), 2 for a usage error.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "FileSystemScanner.h"

namespace {

// Chosen by measurement (Benchmarks/Scanner): small batches keep every thread busy.
constexpr std::int64_t kDefaultScanAmount = 4;

constexpr const char* kUsage = "usage: qel-scan [--threads N] [--scan-amount N] ROOT...\n";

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
            std::cout << kUsage;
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
    auto items = scanner->scan(readable);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& item : items) {
        nlohmann::ordered_json line = {{"path", item->path()},
                               {"size", item->size},
                               {"children", item->children},
                               {"progress", scanner->progress()}};
        std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    }
    std::cout.flush();
    std::fprintf(stderr, "%.6f s\n", seconds);
    std::fflush(stderr);
    // The tree goes with the process: releasing its nodes one by one would only cost time.
    std::_Exit(std::cout && !failed ? 0 : 1);
}
