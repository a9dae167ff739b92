// A process whose code the client check looks at: it makes itself one way or another, says
// "ready" on standard output and waits to be killed.
//   code-helper plain        nothing but its own code
//   code-helper anon-exec    plus anonymous executable memory
//   code-helper patch-code   one page of its own code rewritten in place (private to it now)
//   code-helper exec-stack   its stack made executable (the kernel names it "[stack]")
//   code-helper exec-heap    its heap made executable ("[heap]")
//   code-helper exec-named   anonymous executable memory given a name ("[anon:qel-jit]")
//   code-helper maps N       exactly N mappings in all
//   code-helper patch-far-code  its executable mapped again, 16 GiB long (far past its end), and
//                            the first page of that mapping rewritten in place

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef PR_SET_VMA
#define PR_SET_VMA 0x53564d41
#define PR_SET_VMA_ANON_NAME 0
#endif

namespace {
__attribute__((noinline)) int marker(int x) { return x * 3 + 1; }

char mapsText[1 << 20];

// The lines of /proc/self/maps, read into a static buffer so that reading makes no mapping.
std::size_t countMappings() {
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t lines = 0;
    for (ssize_t n; (n = ::read(fd, mapsText, sizeof mapsText)) > 0;)
        for (ssize_t i = 0; i < n; ++i) lines += mapsText[i] == '\n';
    ::close(fd);
    return lines;
}

// Makes the mapping the kernel names `name` readable, writable and executable.
bool makeExecutable(const char* name) {
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t length = 0;
    for (ssize_t n; (n = ::read(fd, mapsText + length, sizeof mapsText - 1 - static_cast<std::size_t>(length))) > 0;)
        length += n;
    ::close(fd);
    mapsText[length] = 0;
    for (char* line = mapsText; line && *line;) {
        char* end = std::strchr(line, '\n');
        if (end) *end = 0;
        std::size_t size = std::strlen(line), nameSize = std::strlen(name);
        if (size > nameSize && std::strcmp(line + size - nameSize, name) == 0) {
            unsigned long start = 0, stop = 0;
            if (std::sscanf(line, "%lx-%lx", &start, &stop) != 2) return false;
            return ::mprotect(reinterpret_cast<void*>(start), stop - start, PROT_READ | PROT_WRITE | PROT_EXEC) == 0;
        }
        line = end ? end + 1 : nullptr;
    }
    return false;
}

// Adds mappings until there are exactly `target`: pages of one reserved region given other
// protections than their neighbours, two new mappings for each page in its middle.
bool makeMappings(std::size_t target, long page) {
    std::size_t pages = 2 * target + 8;
    auto* region = static_cast<char*>(::mmap(nullptr, pages * static_cast<std::size_t>(page), PROT_NONE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    if (region == MAP_FAILED) return false;
    std::size_t have = countMappings();
    if (have > target) return false;
    std::size_t need = target - have, i = 0;
    for (; need >= 2; need -= 2, ++i)
        if (::mprotect(region + (2 * i + 1) * static_cast<std::size_t>(page), static_cast<std::size_t>(page),
                       PROT_READ) != 0)
            return false;
    if (need == 1 && ::mprotect(region + (pages - 1) * static_cast<std::size_t>(page), static_cast<std::size_t>(page),
                                PROT_WRITE) != 0)
        return false;
    return countMappings() == target;
}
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
        if (::mprotect(const_cast<unsigned char*>(start), static_cast<size_t>(page),
                       PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
            return 1;
        start[0] = start[0];  // the same byte, but the page is now a private copy
        ::mprotect(const_cast<unsigned char*>(start), static_cast<size_t>(page), PROT_READ | PROT_EXEC);
    } else if (std::strcmp(mode, "patch-far-code") == 0) {
        int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 1;
        auto* start = static_cast<volatile unsigned char*>(
            ::mmap(nullptr, std::size_t(16) << 30, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_NORESERVE, fd, 0));
        ::close(fd);
        if (start == MAP_FAILED) return 1;
        if (::mprotect(const_cast<unsigned char*>(start), static_cast<size_t>(page),
                       PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
            return 1;
        start[0] = start[0];
        ::mprotect(const_cast<unsigned char*>(start), static_cast<size_t>(page), PROT_READ | PROT_EXEC);
    } else if (std::strcmp(mode, "exec-stack") == 0) {
        if (!makeExecutable("[stack]")) return 3;
    } else if (std::strcmp(mode, "exec-heap") == 0) {
        if (::sbrk(2 * page) == reinterpret_cast<void*>(-1) || !makeExecutable("[heap]")) return 3;
    } else if (std::strcmp(mode, "exec-named") == 0) {
        void* p = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED ||
            ::prctl(PR_SET_VMA, PR_SET_VMA_ANON_NAME, reinterpret_cast<unsigned long>(p),
                    static_cast<unsigned long>(page), reinterpret_cast<unsigned long>("qel-jit")) != 0)
            return 3;
    } else if (std::strcmp(mode, "maps") == 0) {
        // Nothing after this may map memory: the count is exact when "ready" is written.
        if (argc < 3 || !makeMappings(std::strtoul(argv[2], nullptr, 10), page)) return 3;
        static const char ready[] = "ready\n";
        if (::write(STDOUT_FILENO, ready, sizeof ready - 1) < 0) return 1;
        for (;;) ::pause();
    } else if (std::strcmp(mode, "plain") != 0) {
        return 2;
    }
    std::printf("ready %d\n", marker(1));
    std::fflush(stdout);
    for (;;) ::pause();
}
