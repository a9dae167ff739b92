/*
 * Installs a crash handler that, on a fatal signal, writes a plain-text report into the user's
 * DiagnosticReports folder and a one-line note on stderr, and then passes the signal on. start()
 * does all the setup that needs allocation: it copies the names and folder into fixed buffers,
 * loads the unwinder and installs the alternate stack and handlers. It can be called again to
 * update the names. The handler then builds every line in fixed-size Buffers, with its own integer
 * and calendar formatting, so it makes no allocating or locale-dependent calls. It writes with raw
 * write() calls, and after the first report it restores the previous action so the process still
 * ends as it would have.
 */
#include "CrashReporter/CrashReporter.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace crashreporter {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// 256 KiB gives the handler room to run when the fault is a stack overflow, since SA_ONSTACK moves
// it off the exhausted stack.
constexpr std::size_t kAltStackSize = 256 * 1024;

// Everything the handler reads is prepared by start(): the handler may not allocate.
char gProgram[256];
char gVersion[128];
char gFolder[4096];
// Indexed by signal number, so the handler can restore exactly the action that start() replaced
// for that signal.
struct sigaction gPrevious[NSIG];
// Set by the first fatal signal in any thread; a second or nested signal skips the report and goes
// straight to the previous action.
std::atomic<bool> gHandling{false};
alignas(16) char gAltStack[kAltStackSize];
std::mutex gStartMutex;
bool gStarted = false;

// --- async-signal-safe text building -------------------------------------------------------

struct Buffer {
    // Text past 1023 characters is silently dropped, and the buffer always stays NUL-terminated.
    char text[1024];
    std::size_t size = 0;

    void add(const char* s) {
        while (*s && size < sizeof text - 1) text[size++] = *s++;
        text[size] = 0;
    }
    void addUnsigned(unsigned long long v, unsigned base = 10, int width = 0) {
        // Digits are collected least significant first and then copied out in reverse; for example
        // 7 with width 2 becomes "70" internally and is written as "07".
        char digits[32];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v && n < 32);
        while (n < width && n < 32) digits[n++] = '0';
        while (n > 0 && size < sizeof text - 1) text[size++] = digits[--n];
        text[size] = 0;
    }
    void addSigned(long long v) {
        if (v < 0) {
            add("-");
            // Negating v + 1 instead of v keeps the most negative value from overflowing; for
            // example -5 becomes 4, then 5 after the + 1.
            addUnsigned(static_cast<unsigned long long>(-(v + 1)) + 1);
        } else {
            addUnsigned(static_cast<unsigned long long>(v));
        }
    }
};

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        // An interrupted write is retried, while any other error or a zero-byte write gives up and
        // leaves the rest unwritten.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeBuffer(int fd, const Buffer& b) { writeAll(fd, b.text, b.size); }

struct CivilTime {
    long long year;
    unsigned month, day, hour, minute, second;
};

// UTC calendar fields without gmtime (not async-signal-safe).
CivilTime civil(long long t) {
    long long days = t / 86400;
    long long secs = t % 86400;
    // Times before the epoch give a negative remainder; for example t = -1 becomes 86399 seconds
    // on day -1, which is 23:59:59 of the previous day.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // The computed year starts in March, so January and February map to months 1 and 2, and the
    // line below moves them into the following year.
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    long long y = static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    return {y,
            m,
            d,
            static_cast<unsigned>(secs / 3600),
            static_cast<unsigned>(secs / 60 % 60),
            static_cast<unsigned>(secs % 60)};
}

// "2026-12-16 06:12:09" with the given separators between the date, the two halves and the time.
void addTime(Buffer& b, const CivilTime& c, const char* dateSep, const char* middle, const char* timeSep) {
    b.addSigned(c.year);
    b.add(dateSep);
    b.addUnsigned(c.month, 10, 2);
    b.add(dateSep);
    b.addUnsigned(c.day, 10, 2);
    b.add(middle);
    b.addUnsigned(c.hour, 10, 2);
    b.add(timeSep);
    b.addUnsigned(c.minute, 10, 2);
    b.add(timeSep);
    b.addUnsigned(c.second, 10, 2);
}

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
    }
    return "signal";
}

int openReport(const CivilTime& c, Buffer& path) {
    path.add(gFolder);
    path.add("/");
    path.add(gProgram);
    path.add("-");
    // With these separators the name takes the form program-YYYY-MM-DD-hhmmss.crash.
    addTime(path, c, "-", "-", "");
    std::size_t stem = path.size;
    path.add(".crash");
    // O_EXCL makes the open fail rather than overwrite an existing report.
    int fd = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Another crash in the same second: keep both.
        path.size = stem;
        path.add("-");
        path.addUnsigned(static_cast<unsigned long long>(::getpid()));
        path.add(".crash");
        fd = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    return fd;
}

void writeReport(int sig, siginfo_t* info) {
    const CivilTime c = civil(static_cast<long long>(::time(nullptr)));
    Buffer path;
    int fd = openReport(c, path);

    Buffer head;
    head.add("Process:         ");
    head.add(gProgram);
    head.add(" [");
    head.addUnsigned(static_cast<unsigned long long>(::getpid()));
    head.add("]\nVersion:         ");
    head.add(gVersion);
    head.add("\nDate/Time:       ");
    addTime(head, c, "-", " ", ":");
    head.add(" +0000\nException Type:  ");
    head.add(signalName(sig));
    head.add(" (signal ");
    head.addUnsigned(static_cast<unsigned>(sig));
    head.add(")\n");
    if (info) {
        head.add("Exception Codes: code ");
        head.addSigned(info->si_code);
        // For signals sent by a process, the sender's pid is what the report shows; for faults,
        // the faulting address is written in hex instead.
        if (info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE) {
            head.add(" sent by process ");
            head.addUnsigned(static_cast<unsigned long long>(info->si_pid));
        } else {
            head.add(" at address 0x");
            head.addUnsigned(reinterpret_cast<unsigned long long>(info->si_addr), 16);
        }
        head.add("\n");
    }
    const pid_t tid = ::gettid();
    head.add("Crashed Thread:  ");
    head.addUnsigned(static_cast<unsigned long long>(tid));
    head.add(tid == ::getpid() ? " (main)\n" : "\n");
    head.add("\nBacktrace:\n");

    // When the file could not be opened, the report is dropped, but the stderr note below is still
    // written and names the folder instead.
    if (fd >= 0) {
        writeBuffer(fd, head);
        void* frames[128];
        int count = ::backtrace(frames, 128);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }

    Buffer note;
    note.add(gProgram);
    note.add(": fatal ");
    note.add(signalName(sig));
    if (fd >= 0) {
        note.add("; crash report written to ");
        note.add(path.text);
    } else {
        note.add("; no crash report could be written to ");
        note.add(gFolder);
    }
    note.add("\n");
    writeBuffer(STDERR_FILENO, note);
}

void handleFatalSignal(int sig, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (!gHandling.exchange(true)) writeReport(sig, info);
    // Hand the signal back to whoever had it before (default action or a sanitizer).
    ::sigaction(sig, &gPrevious[sig], nullptr);
    // A si_code of zero or below means the signal was sent rather than raised by a fault;
    // re-raising it makes the restored action run once this handler returns.
    if (!info || info->si_code <= 0) {
        // Sent by a process (kill, raise, abort): send it again; it arrives once we return.
        ::raise(sig);
    }
    // A fault returns to the faulting instruction, which faults again into that handler.
    errno = savedErrno;
}

// Truncates to capacity - 1 characters; for file names, '/' and NUL become '_' so the program name
// cannot add path parts.
void copyText(char* to, std::size_t capacity, const std::string& from, bool forFileName) {
    std::size_t n = std::min(capacity - 1, from.size());
    for (std::size_t i = 0; i < n; ++i) {
        char ch = from[i];
        to[i] = forFileName && (ch == '/' || ch == 0) ? '_' : ch;
    }
    to[n] = 0;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

void makeFolders(const std::string& path) {
    // Creates every prefix that ends at a '/' and then the full path; mkdir failures, such as a
    // folder that already exists, are ignored.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
    }
}

}  // namespace

void start(const std::string& programName, const std::string& version) {
    std::lock_guard lock(gStartMutex);
    // The names are refreshed on every call, while the folder, stack and handlers below are set up
    // only once.
    copyText(gProgram, sizeof gProgram, programName.empty() ? std::string("unknown") : programName, true);
    copyText(gVersion, sizeof gVersion, version, false);
    if (gStarted) return;
    gStarted = true;

    const std::string folder = homeFolder() + "/Library/Logs/DiagnosticReports";
    makeFolders(folder);
    copyText(gFolder, sizeof gFolder, folder, false);

    // The first backtrace() loads the unwinder, which allocates: never let that happen in the handler.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    // Keep an alternate stack someone (a sanitizer) already set up: it may free its own later.
    stack_t current{};
    // Our stack is installed only when no alternate stack is currently enabled.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ours{};
        ours.ss_sp = gAltStack;
        ours.ss_size = kAltStackSize;
        ::sigaltstack(&ours, nullptr);
    }

    struct sigaction action {};
    action.sa_sigaction = &handleFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals) ::sigaction(sig, &action, &gPrevious[sig]);
}

std::string reportsFolder() {
    std::lock_guard lock(gStartMutex);
    return gFolder;
}

}  // namespace crashreporter
