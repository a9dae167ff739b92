// A process whose code the client check looks at: it makes itself one way or another, says
// "ready" on standard output and waits to be killed.
//   code-helper plain        nothing but its own code
//   code-helper anon-exec    plus anonymous executable memory
//   code-helper patch-code   one page of its own code rewritten in place (private to it now)

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
__attribute__((noinline)) int marker(int x) { return x * 3 + 1; }
}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "plain";
    long page = ::sysconf(_SC_PAGESIZE);
    if (std::strcmp(mode, "anon-exec") == 0) {
        void* p = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return 1;
    } else if (std::strcmp(mode, "patch-code") == 0) {
        auto address = reinterpret_cast<std::uintptr_t>(&marker);
        auto* start = reinterpret_cast<volatile unsigned char*>(address & ~static_cast<std::uintptr_t>(page - 1));
        if (::mprotect(const_cast<unsigned char*>(start), static_cast<size_t>(page), PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
            return 1;
        start[0] = start[0];  // the same byte, but the page is now a private copy
        ::mprotect(const_cast<unsigned char*>(start), static_cast<size_t>(page), PROT_READ | PROT_EXEC);
    } else if (std::strcmp(mode, "plain") != 0) {
        return 2;
    }
    std::printf("ready %d\n", marker(1));
    std::fflush(stdout);
    for (;;) ::pause();
}
