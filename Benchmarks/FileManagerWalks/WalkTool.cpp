// qel-walk size|count PATH: directorySize or numberOfPaths of one folder (a file-system path,
// used as is), printed with the wall time, for side-by-side runs with du and find.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FileManager+Extensions.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "size" && std::string(argv[1]) != "count")) {
        std::fprintf(stderr, "usage: qel-walk size|count PATH\n");
        return 2;
    }
    setenv("QEL_PLATFORM_ROOT", "/", 1);
    auto url = foundation::URL::fileURLWithPath(argv[2], true);
    auto start = std::chrono::steady_clock::now();
    std::uint64_t value = std::string(argv[1]) == "size"
                              ? FileManagerExtensions::directorySize(*url)
                              : FileManagerExtensions::numberOfPaths(foundation::FileManager::defaultManager(), {url}, 0, nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu\n", static_cast<unsigned long long>(value));
    std::fprintf(stderr, "%.3f\n", seconds);
    return 0;
}
