/*
 * Decides whether a connected process may be served, returning the reason for a refusal or none.
 * refusalOfClient checks the client group taken at connect, then refusalOfProcess pins the
 * process, refuses a traced one and checks the executable's detached signature. It then walks
 * every executable mapping from maps, with private page counts from pagemap (or smaps for very
 * large code), and requires each file-backed one to be a system file or signed as the requirement
 * asks. Anonymous executable memory, code pages changed in memory, and deleted or replaced files
 * all refuse. The tracer and liveness are checked again at the end.
 */
#include "Security/ClientCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>
#include <iterator>
#include <tuple>

#include "Foundation/FileManager.h"
#include "Security/CodeCache.h"
#include "Security/CodeIdentity.h"
#include "Security/ProcessImage.h"
#include "Security/ProcessPin.h"
#include "Security/SecurityError.h"
#include "Security/Signature.h"
#include "Security/SystemFile.h"

namespace security {

namespace {

// Why a file of the process in /proc could not be opened or read (errno tells): the check ran out
// of something, or the process went away.
std::string unreadable(const std::string& who) {
    // Resource errors such as running out of descriptors are reported as such, so the caller can
    // tell them apart; any other errno is taken to mean the process has exited.
    return isResourceErrno(errno) ? "cannot look at " + who + ": " + describeErrno(errno) : who + " is gone";
}

std::optional<std::string> tracerRefusal(const ProcessPin& process) {
    std::string who = "process " + std::to_string(process.pid());
    // Opened relative to the pinned /proc folder, so the status read belongs to the pinned process
    // even if its id has been reused.
    foundation::FileDescriptor fd(::openat(process.procFolder(), "status", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return unreadable(who);
    std::string text;
    char buffer[4096];
    // Reads to end of file but stops once 65536 bytes are held (it can overshoot by one 4096-byte
    // buffer), so an odd status file cannot grow memory without bound.
    for (ssize_t n; text.size() < 65536 && (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return who + " is gone";
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    auto tracer = tracerOf(text);
    // A status in which tracerOf finds no tracer line refuses rather than passing, and a nonzero
    // tracer id refuses as well.
    if (!tracer) return "the status of " + who + " names no tracer";
    if (*tracer != 0) return who + " is traced by process " + std::to_string(*tracer);
    return std::nullopt;
}

// Reads the process's maps (or smaps) a line at a time; none when read whole.
std::optional<std::string> readMappings(const ProcessPin& process, const char* file, MappingReader& reader) {
    std::string who = "process " + std::to_string(process.pid());
    foundation::FileDescriptor fd(::openat(process.procFolder(), file, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return unreadable(who);
    // pending holds the bytes after the last newline seen, so a line split across two reads
    // reaches the reader whole.
    std::string pending;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unreadable(who);
        }
        if (n == 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            if (!reader.addLine(std::string_view(pending).substr(start, end - start)))
                return "the memory map of " + who + " is not readable";
            // Checked after every line, so a process with a huge map is refused at kMaxMappings +
            // 1 lines instead of being read to the end.
            if (reader.count() > kMaxMappings)
                return who + " has more than " + std::to_string(kMaxMappings) + " mappings";
        }
        pending.erase(0, start);
        // A tail longer than 65536 bytes with no newline refuses instead of growing pending
        // further.
        if (pending.size() > 65536) return "the memory map of " + who + " is not readable";
    }
    // A final line without a trailing newline is still passed to the reader.
    if (!pending.empty() && !reader.addLine(pending)) return "the memory map of " + who + " is not readable";
    return std::nullopt;
}

// Counts the private pages of every executable file mapping in the process's pagemap: eight bytes
// a page of code, where smaps would have the kernel sum up every mapping of the process. Code
// spread over more than this many pages (a process that maps a file far past its end, say) is
// left to smaps, which skips the holes.
constexpr std::uint64_t kMaxPagemapPages = std::uint64_t(1) << 18;

std::optional<std::string> readPrivatePages(const ProcessPin& process, MappingReader& reader) {
    // Pages are counted in the system page size: a mapping of 0x400000-0x402000 with 4096-byte
    // pages is 2 pages.
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t pages = 0;
    for (const Mapping& mapping : reader.executableMappings())
        if (mapping.fileBacked()) pages += (mapping.end - mapping.start) / page;
    // Beyond 2^18 pages (2 MiB of pagemap entries) the maps reading is thrown away and smaps is
    // read into a fresh reader, so reader is replaced, not added to.
    if (pages > kMaxPagemapPages) {
        reader = MappingReader();
        return readMappings(process, "smaps", reader);
    }
    std::string who = "process " + std::to_string(process.pid());
    foundation::FileDescriptor fd(::openat(process.procFolder(), "pagemap", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return unreadable(who);
    std::uint64_t entries[4096];
    for (Mapping& mapping : reader.executableMappings()) {
        if (!mapping.fileBacked()) continue;
        std::uint64_t privatePages = 0;
        // pagemap holds one 8-byte entry per virtual page, indexed by page number. For the mapping
        // above that means pages 1024 up to 1026, read from byte offset 1024*8 = 8192, with at
        // most 4096 entries per read.
        for (std::uint64_t at = mapping.start / page, end = mapping.end / page; at < end;) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, std::size(entries)));
            ssize_t n =
                ::pread(fd.get(), entries, want * sizeof entries[0], static_cast<off_t>(at * sizeof entries[0]));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return unreadable(who);
            // A read of zero bytes, or one that ends mid-entry, refuses rather than looping
            // forever or counting a partial entry.
            if (n == 0 || n % sizeof entries[0] != 0) return "the page map of " + who + " is not readable";
            std::size_t got = static_cast<std::size_t>(n) / sizeof entries[0];
            // isPrivateCopy decides for each entry. The count becomes anonymousKilobytes (3
            // private 4096-byte pages give 12 kB), and any nonzero value later refuses the
            // mapping.
            for (std::size_t i = 0; i < got; ++i) privatePages += isPrivateCopy(entries[i]);
            at += got;
        }
        mapping.anonymousKilobytes = privatePages * (page / 1024);
    }
    return std::nullopt;
}

// Opens the file behind a mapping. Through map_files the descriptor is the mapped file itself;
// without the right to use it, the path is opened and must lead to the same device and inode.
std::optional<std::string> openMapped(const ProcessPin& process, const Mapping& mapping, int& fd, struct stat& st) {
    std::string entry = "map_files/" + mapping.range;
    // map_files/<range> names the exact object the kernel mapped, so no path lookup comes in
    // between; when opening it is denied, the mapped path is tried instead.
    fd = ::openat(process.procFolder(), entry.c_str(), O_RDONLY | O_CLOEXEC);
    bool direct = fd >= 0;
    if (!direct) {
        if (isResourceErrno(errno)) return "cannot open " + mapping.path + ": " + describeErrno(errno);
        // O_NOFOLLOW refuses a symlink as the final component and O_NONBLOCK keeps a FIFO at the
        // path from blocking the open; the fstat below then rejects anything that is not a regular
        // file.
        fd = ::open(mapping.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            if (isResourceErrno(errno)) return "cannot open " + mapping.path + ": " + describeErrno(errno);
            return mapping.path + " cannot be opened (" + describeErrno(errno) + ")";
        }
    }
    // From here on fd is open and belongs to the caller even when a refusal is returned.
    if (::fstat(fd, &st) != 0) return mapping.path + " cannot be examined (" + describeErrno(errno) + ")";
    if (!S_ISREG(st.st_mode)) return mapping.path + " is not a regular file";
    // Only the path fallback needs this: the device and inode from the map must match what was
    // opened, or the path now names another file.
    if (!direct && (st.st_dev != mapping.device || st.st_ino != mapping.inode))
        return mapping.path + " is not the file that is mapped (replaced since)";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> groupRefusal(const ClientCredentials& client, const Requirement& requirement) {
    if (!requirement.group) return std::nullopt;
    const std::string& name = *requirement.group;
    std::string who = "process " + std::to_string(client.pid);
    // A group named in the requirement but with no resolved id refuses, rather than skipping the
    // check.
    if (!requirement.groupID) return "the client group \"" + name + "\" does not exist";
    gid_t id = *requirement.groupID;
    std::string group = "client group " + name + " (" + std::to_string(id) + ")";
    if (client.gid != id)
        return who + " connected with group " + std::to_string(client.gid) + ", not the " + group +
               ": not the installed client";
    // Membership can only be ruled out when the supplementary groups were captured at connect, so
    // unknown groups refuse.
    if (!client.groupsKnown) return "the groups of " + who + " at connect are unknown";
    if (std::find(client.groups.begin(), client.groups.end(), id) != client.groups.end())
        return "user " + std::to_string(client.uid) + " is a member of the " + group +
               ", which only the installed client may hold";
    return std::nullopt;
}

std::optional<std::string> refusalOfClient(const ClientCredentials& client, const Requirement& requirement) {
    if (auto refusal = groupRefusal(client, requirement)) return refusal;
    return refusalOfProcess(client.pid, client.pidfd, requirement);
}

std::optional<std::string> refusalOfSignedFile(int fd, const struct stat& st, const std::string& path,
                                               const Requirement& requirement) {
    auto signature = Signature::readFromFile(Signature::pathForFile(path));
    if (!signature) {
        // Running out of resources is passed on with its own message, not as "not signed", so a
        // passing shortage is not mistaken for a missing signature.
        if (signature.error()->domain() == kSecurityErrorDomain &&
            signature.error()->code() == static_cast<std::int64_t>(SecurityErrorCode::OutOfResources))
            return signature.error()->localizedDescription();
        return "not signed (" + signature.error()->localizedDescription() + ")";
    }
    if (auto refusal = signerRefusal(signature.value(), requirement)) return refusal;
    // Hashed from fd, the file actually open, not from path; the digest is cached by the file's
    // stamp.
    auto digest = DigestCache::shared().digestOf(fd, st, path);
    if (!digest) return digest.error()->localizedDescription();
    if (!signature->isValidFor(digest.value())) return "the signature does not match the file (changed after signing)";
    return std::nullopt;
}

std::optional<std::string> refusalOfProcess(pid_t pid, int pidfd, const Requirement& requirement) {
    ProcessPin process;
    if (auto refusal = process.pin(pid, pidfd)) return refusal;
    std::string who = "process " + std::to_string(pid);
    if (auto refusal = tracerRefusal(process)) return refusal;

    // The executable must be the signer's own: a system program could be made to run anything.
    char target[PATH_MAX];
    // One byte of the buffer is held back, and the link text is used by its length rather than as
    // a terminated string.
    ssize_t length = ::readlinkat(process.procFolder(), "exe", target, sizeof target - 1);
    if (length < 0) return who + " is gone";
    std::string exe(target, static_cast<std::size_t>(length));
    // A Mapping is built only to apply its deleted() test to the link text.
    Mapping executable;
    executable.path = exe;
    if (executable.deleted()) return "the executable of " + who + " was deleted or replaced";
    struct stat exeStat {};
    {
        // Opened through the exe link, so the bytes checked are those the process runs even if the
        // path has since been replaced.
        foundation::FileDescriptor fd(::openat(process.procFolder(), "exe", O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0)
            return isResourceErrno(errno) ? "cannot open the executable of " + who + ": " + describeErrno(errno)
                                          : who + " is gone";
        if (::fstat(fd.get(), &exeStat) != 0 || !S_ISREG(exeStat.st_mode)) return exe + " is not a regular file";
        if (auto refusal = refusalOfSignedFile(fd.get(), exeStat, exe, requirement)) return exe + " " + *refusal;
    }

    MappingReader reader;
    // maps must be read first: readPrivatePages walks the executable mappings it yields and fills
    // in their private page counts.
    if (auto refusal = readMappings(process, "maps", reader)) return refusal;
    if (auto refusal = readPrivatePages(process, reader)) return refusal;
    // Keyed by device, inode and path, so a library mapped in several segments is opened and
    // checked once.
    std::set<std::tuple<dev_t, ino_t, std::string>> checked;
    for (const Mapping& mapping : reader.executableMappings()) {
        if (!mapping.fileBacked()) {
            // The kernel's vDSO and vsyscall pages are the only anonymous executable memory
            // allowed; any other such mapping refuses.
            if (mapping.inode == 0 && (mapping.path == "[vdso]" || mapping.path == "[vsyscall]")) continue;
            return who + " runs anonymous executable memory at " + mapping.range +
                   (mapping.path.empty() ? "" : " (" + mapping.path + ")");
        }
        // This test and the deleted test run before the duplicate skip, so every segment of a file
        // is checked for private pages, not just the first.
        if (mapping.anonymousKilobytes != 0)
            return mapping.path + " was changed in memory in " + who + " (" +
                   std::to_string(mapping.anonymousKilobytes) + " kB of its code is private)";
        if (mapping.deleted()) return mapping.path + ", mapped in " + who + ", was deleted or replaced";
        if (!checked.insert({mapping.device, mapping.inode, mapping.path}).second) continue;
        // The executable itself was already checked above.
        if (mapping.device == exeStat.st_dev && mapping.inode == exeStat.st_ino && mapping.path == exe) continue;
        int raw = -1;
        struct stat st {};
        auto openRefusal = openMapped(process, mapping, raw, st);
        // Wrapped before the refusal is looked at, so a descriptor opened before a failed check is
        // still closed.
        foundation::FileDescriptor fd(raw);
        if (openRefusal) return *openRefusal;
        // A system file passes without a signature. Only when systemFileRefusal gives a reason
        // must the file be signed, and if it is not, both reasons are reported.
        auto notSystem = systemFileRefusal(mapping.path, st);
        if (!notSystem) continue;
        if (auto notSigned = refusalOfSignedFile(fd.get(), st, mapping.path, requirement))
            return mapping.path + ", mapped in " + who + ", is neither the signer's (" + *notSigned +
                   ") nor the system's (" + *notSystem + ")";
    }
    // A map with no executable mapping at all refuses rather than passing trivially.
    if (reader.executableMappings().empty()) return "the memory map of " + who + " shows no code";

    // A tracer that attached while we read, or a process that ended and left its id to
    // another, would make all of the above someone else's.
    if (auto refusal = tracerRefusal(process)) return refusal;
    if (!process.alive()) return who + " ended while its code was read";
    return std::nullopt;
}

}  // namespace security
