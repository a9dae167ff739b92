#pragma once
// The world of Tests/Support under the names the resource bound suite uses: the daemon in this
// process's environment, its standard error kept, and signed programs run against it as root.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../Support/TrustWorld.h"

namespace daemontest {

namespace fs = std::filesystem;

using e2e::count;
using e2e::kClient;
using e2e::kIdentifier;
using e2e::refusedConnection;

inline bool eventually(const std::function<bool()>& condition, double seconds = 30) {
    return e2e::eventually(condition, seconds);
}

inline e2e::WorldOptions inheritedEnvironment() {
    e2e::WorldOptions options;
    options.inheritEnvironment = true;
    return options;
}

class PrivateDaemon : public e2e::TrustWorld {
public:
    PrivateDaemon() : TrustWorld(inheritedEnvironment()) {}

    std::string socket() const { return socketPath(); }
    bool start() { return startDaemon(); }

    // Runs `program` with `args` to its end as root: all it printed and its exit status.
    e2e::ShellRun run(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return {};
        pid_t child = spawn(args, {{out[1], STDOUT_FILENO}});
        ::close(out[1]);
        e2e::ShellRun result;
        result.output = e2e::drain(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }
};

}  // namespace daemontest
