// qel-check-profile REQUIREMENT SOCKET CLIENT...: where the first client check's time goes.
// Listens on SOCKET, starts CLIENT (which connects and waits for an answer that never comes, so
// its code stays mapped), and times, on that process: the whole check (first, cold and warm),
// reading its smaps, its maps and the page map of its code, and per executable file-backed
// mapping the system-file test, the signature read and the hashing. Prints a table; nothing is answered to the client.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Security/ClientCheck.h"
#include "Security/CodeCache.h"
#include "Security/ProcessImage.h"
#include "Security/Signature.h"
#include "Security/SystemFile.h"

extern char** environ;

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <class F>
double timed(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return msSince(start);
}

std::string readAll(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: qel-check-profile REQUIREMENT SOCKET CLIENT...\n");
        return 2;
    }
    auto requirement = security::Requirement::readFromFile(argv[1]);
    if (!requirement) {
        std::fprintf(stderr, "qel-check-profile: %s\n", requirement.error()->localizedDescription().c_str());
        return 1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[2]);
    ::unlink(argv[2]);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        std::perror("qel-check-profile: listen");
        return 1;
    }
    pid_t client = -1;
    if (posix_spawn(&client, argv[3], nullptr, nullptr, argv + 3, environ) != 0) {
        std::perror("qel-check-profile: spawn");
        return 1;
    }
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (connection < 0 || ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        std::perror("qel-check-profile: accept");
        return 1;
    }
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0));

    auto& cache = security::DigestCache::shared();
    cache.clear();
    std::optional<std::string> refusal;
    // The first check of a process also pays for the crypto library's first use (its providers
    // and algorithms are looked up then); the second, with the digests dropped again, is what
    // a check of new files costs; the third is a check of files already known.
    const double first = timed([&] { refusal = security::refusalOfProcess(peer.pid, pidfd, requirement.value()); });
    cache.clear();
    const double cold = timed([&] { refusal = security::refusalOfProcess(peer.pid, pidfd, requirement.value()); });
    const double warm = timed([&] { refusal = security::refusalOfProcess(peer.pid, pidfd, requirement.value()); });
    const std::string proc = "/proc/" + std::to_string(peer.pid);
    std::string smaps, maps;
    const double smapsMs = timed([&] { smaps = readAll(proc + "/smaps"); });
    const double mapsMs = timed([&] { maps = readAll(proc + "/maps"); });

    security::MappingReader reader;
    for (std::size_t start = 0, end; (end = maps.find('\n', start)) != std::string::npos; start = end + 1)
        (void)reader.addLine(std::string_view(maps).substr(start, end - start));  // only the time counts
    // What the check reads instead of smaps: the page map entries of the executable file mappings.
    std::size_t pagemapBytes = 0;
    const double pagemapMs = timed([&] {
        int fd = ::open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        std::vector<std::uint64_t> entries;
        for (const auto& mapping : reader.executableMappings()) {
            if (!mapping.fileBacked()) continue;
            entries.resize((mapping.end - mapping.start) / page);
            ssize_t n = ::pread(fd, entries.data(), entries.size() * sizeof entries[0],
                                static_cast<off_t>(mapping.start / page * sizeof entries[0]));
            if (n > 0) pagemapBytes += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    std::printf("check of process %d: %s\n", static_cast<int>(peer.pid), refusal ? refusal->c_str() : "accepted");
    std::printf("%-58s %10.3f ms\n", "whole check, first in the process (crypto's first use)", first);
    std::printf("%-58s %10.3f ms\n", "whole check, no digest known", cold);
    std::printf("%-58s %10.3f ms\n", "whole check again (digests known)", warm);
    std::printf("%-58s %10.3f ms  (%zu bytes, %zu mappings)\n", "reading smaps", smapsMs, smaps.size(), reader.count());
    std::printf("%-58s %10.3f ms  (%zu bytes)\n", "reading maps", mapsMs, maps.size());
    std::printf("%-58s %10.3f ms  (%zu bytes)\n", "reading the page map of the code", pagemapMs, pagemapBytes);
    std::printf("%-58s %10s %10s %10s %10s\n", "executable file mapping", "MiB", "system", "signature", "hash");
    double system = 0, signature = 0, hash = 0;
    std::set<std::string> seen;
    for (const auto& mapping : reader.executableMappings()) {
        if (!mapping.fileBacked() || !seen.insert(mapping.path).second) continue;
        int fd = ::open(mapping.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) continue;
        std::optional<std::string> notSystem;
        const double s = timed([&] { notSystem = security::systemFileRefusal(mapping.path, st); });
        double sig = 0, h = 0;
        if (notSystem) {
            sig =
                timed([&] { (void)security::Signature::readFromFile(security::Signature::pathForFile(mapping.path)); });
            h = timed([&] { (void)security::sha256OfDescriptor(fd, mapping.path, security::kMaxCodeFileSize); });
        }
        ::close(fd);
        system += s;
        signature += sig;
        hash += h;
        std::string name = mapping.path.substr(mapping.path.rfind('/') + 1);
        std::printf("%-58s %10.2f %10.3f %10.3f %10.3f\n", (name + (notSystem ? " (signed)" : " (system)")).c_str(),
                    static_cast<double>(st.st_size) / (1 << 20), s, sig, h);
    }
    std::printf("%-58s %10s %10.3f %10.3f %10.3f\n", "total", "", system, signature, hash);
    ::kill(peer.pid, SIGKILL);
    ::waitpid(client, nullptr, 0);
    ::unlink(argv[2]);
    return 0;
}
