#pragma once
// Programs started as a user would start them, for end-to-end tests: a pipe on standard input,
// standard output read line by line, and polling with a deadline instead of fixed sleeps.
// Every program a test starts dies with the test process, however that ends, and no write to
// a program that has gone can kill the test with SIGPIPE.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2e {

// How spawnTied() sets up the child: descriptors for its standard streams (-1: inherited), the
// user it runs as (and that user's group, without supplementary groups), its working folder.
struct SpawnOptions {
    int input = -1, output = -1, errors = -1;
    // With `uid`: run as that user, with `gid` (the uid when unset) and exactly `groups`.
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    std::vector<gid_t> groups;
    std::string workingFolder;
    // Further descriptors put in place: (from, to).
    std::vector<std::pair<int, int>> extra;
};

// Starts args[0] with exactly `env`. The child gets SIGKILL when the thread that started it ends
// (PR_SET_PDEATHSIG), so a test process that crashes or is killed by a timeout takes it along:
// start long-lived programs (a daemon) from the thread that runs the test suite. -1 when the
// program could not be started.
inline pid_t spawnTied(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const SpawnOptions& options = {}) {
    if (args.empty()) return -1;
    // Built before the fork: the child of a threaded process may only make plain system calls.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int ready[2];  // closed on exec; a byte on it says why the child did not get there
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        auto fail = [&](char step) {
            (void)!::write(ready[1], &step, 1);
            ::_exit(127);
        };
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (options.input >= 0 && ::dup2(options.input, STDIN_FILENO) < 0) fail('i');
        if (options.output >= 0 && ::dup2(options.output, STDOUT_FILENO) < 0) fail('o');
        if (options.errors >= 0 && ::dup2(options.errors, STDERR_FILENO) < 0) fail('e');
        for (auto [from, to] : options.extra)
            if (::dup2(from, to) < 0) fail('d');
        if (options.uid) {
            const gid_t gid = options.gid.value_or(*options.uid);
            if (::setgroups(options.groups.size(), options.groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                ::setresuid(*options.uid, *options.uid, *options.uid) != 0)
                fail('u');
        }
        if (!options.workingFolder.empty() && ::chdir(options.workingFolder.c_str()) != 0) fail('w');
        // After the change of user, which clears it. A parent already gone is not waited for.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) fail('p');
        ::execve(argv[0], argv.data(), envp.data());
        fail('x');
    }
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        return -1;
    }
    char step = 0;
    ssize_t n;
    while ((n = ::read(ready[0], &step, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (n > 0) {
        ::waitpid(pid, nullptr, 0);
        ADD_FAILURE() << args[0] << " not started (step " << step << ")";
        return -1;
    }
    return pid;
}

// The environment of this process, with `changes` ("NAME=value") replacing or adding entries.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> env = changes;
    auto named = [&](const std::string& entry) {
        for (const auto& c : changes)
            if (c.substr(0, c.find('=')) == entry.substr(0, entry.find('='))) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!named(*e)) env.emplace_back(*e);
    return env;
}

// Writes all of `data` to a pipe or socket, or as much as the reader takes before it goes; the
// bytes written. A reader that has gone is an answer (EPIPE), never a SIGPIPE for this process.
inline std::size_t writeWithoutSigpipe(int fd, const void* data, std::size_t size) {
    sigset_t pipeSignal, saved;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    // Blocked for this thread only; one raised here is taken back before it is unblocked.
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    std::size_t done = 0;
    bool broke = false;
    while (done < size) {
        ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broke = n < 0 && errno == EPIPE;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (broke) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return done;
}

// What a shell command printed and how it ended (its exit status, or -1 when it did not exit).
struct ShellRun {
    int status = -1;
    std::string output;
};

inline ShellRun runShell(const std::string& command) {
    ShellRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How often `what` stands in `text`.
inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits for what another process brings about; the limit only keeps a broken build from hanging.
inline bool eventually(const std::function<bool()>& done, double seconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Whom a program runs as: user, effective and real group, supplementary groups.
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};
constexpr uid_t kNobody = 65534;
inline User rootUser() { return {0, 0, {0}}; }
// An unprivileged user without groups.
inline User plainUser(uid_t uid) { return {uid, uid, {}}; }
// The id of a group that a Debian system has, or none.
inline std::optional<gid_t> groupNamed(const std::string& name) {
    group* g = ::getgrnam(name.c_str());
    return g ? std::optional<gid_t>(g->gr_gid) : std::nullopt;
}
// Nobody, in the administrator group sudo by a supplementary group only.
inline User administrator() { return {kNobody, kNobody, {kNobody, groupNamed("sudo").value_or(27)}}; }
// A system group that no user on the machine is a member of, to install the client as.
inline std::string memberlessGroup() {
    for (const char* name : {"games", "src", "voice", "fax", "floppy", "tape"}) {
        group* g = ::getgrnam(name);
        if (g && (!g->gr_mem || !g->gr_mem[0])) return name;
    }
    return "";
}

// What a program printed on each stream, how it ended (its exit status, or 128 + the signal
// that ended it) and which process it was.
struct Outcome {
    int exitCode = -1;
    std::string output, errors;
    pid_t pid = -1;
};

// Everything readable from `fd`, which is closed then.
inline std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Runs `args` to its end as `user` with exactly `env`, in `workingFolder` (empty: this
// process's), and collects its standard output (without a last newline) and error.
inline Outcome run(const User& user, const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& workingFolder = "/") {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return {};
    }
    SpawnOptions options;
    options.output = out[1];
    options.errors = err[1];
    if (user.uid != 0) {
        options.uid = user.uid;
        options.gid = user.gid;
        options.groups = user.groups;
    }
    options.workingFolder = workingFolder;
    const pid_t pid = spawnTied(args, env, options);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return {};
    }
    Outcome outcome;
    outcome.pid = pid;
    std::thread errors([&] { outcome.errors = drain(err[0]); });
    outcome.output = drain(out[0]);
    errors.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!outcome.output.empty() && outcome.output.back() == '\n') outcome.output.pop_back();
    return outcome;
}

// A program run with a pipe on standard input and its standard output read line by line.
class Child {
public:
    explicit Child(const std::string& path) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        SpawnOptions options;
        options.input = in[0];
        options.output = out[1];
        pid_ = spawnTied({path}, environmentWith({}), options);
        EXPECT_GT(pid_, 0) << path;
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        reader_ = std::thread([this, fd = out[0]] {
            std::string pending;
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) {
                pending.append(buf, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                    std::lock_guard lock(m_);
                    lines_.push_back(pending.substr(0, nl));
                }
            }
            ::close(fd);
        });
    }
    ~Child() { stop(); }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        writeWithoutSigpipe(input_, text.data(), text.size());
    }
    int count(const std::string& part) {
        std::lock_guard lock(m_);
        int n = 0;
        for (const auto& l : lines_) n += l.find(part) != std::string::npos;
        return n;
    }
    // Everything read so far, for failure messages.
    std::string output() {
        std::lock_guard lock(m_);
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }
    bool waitFor(const std::string& part, double seconds, int times = 1) {
        return eventually([&] { return count(part) >= times; }, seconds);
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
            pid_ = -1;
        }
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (reader_.joinable()) reader_.join();
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::mutex m_;
    std::vector<std::string> lines_;
};

}  // namespace e2e
