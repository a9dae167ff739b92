// qel-walk size|count|remove PATH: directorySize or numberOfPaths of one folder, or the file
// manager's removal of it (a file-system path, used as is), printed with the wall time, for
// side-by-side runs with du, find and rm -rf.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FileManager+Extensions.h"

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "size" && mode != "count" && mode != "remove") {
        std::fprintf(stderr, "usage: qel-walk size|count|remove PATH\n");
        return 2;
    }
    setenv("QEL_PLATFORM_ROOT", "/", 1);
    auto url = foundation::URL::fileURLWithPath(argv[2], true);
    auto start = std::chrono::steady_clock::now();
    std::uint64_t value = 0;
    if (mode == "size") {
        value = FileManagerExtensions::directorySize(*url);
    } else if (mode == "count") {
        value = FileManagerExtensions::numberOfPaths(foundation::FileManager::defaultManager(), {url}, 0, nullptr);
    } else if (auto error = foundation::FileManager::defaultManager().removeItemAtPath(argv[2])) {
        std::fprintf(stderr, "qel-walk: %s\n", error->localizedDescription().c_str());
        return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu\n", static_cast<unsigned long long>(value));
    std::fprintf(stderr, "%.3f\n", seconds);
    return 0;
}
