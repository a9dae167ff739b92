#pragma once
// The daemon's world for end-to-end tests: a private platform root with its own service folders,
// a key pair and requirement made with the signing tool, the real daemon as root (its standard
// error kept), the real client signed with its own libraries, signed copies of other programs,
// and a folder that belongs to an unprivileged attacker.

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempRoot.h"

#include "Security/SigningKey.h"

namespace e2e {

// Inline, so that a suite's own constants made of these are made after them.
inline const std::string kIdentifier = "com.jx.qel.Qel";
inline const std::string kBuild = QEL_BINARY_DIR;
inline const std::string kDaemon = kBuild + "/Applications/QelDaemon";
inline const std::string kClient = kBuild + "/Tools/DaemonClient/qel-daemon-client";
inline const std::string kCodesign = kBuild + "/Tools/CodeSign/qel-codesign";
// The daemon's start: a sanitized build starting at a load average of 85 on 8 processors took
// longer than 20 s. A daemon that dies ends the wait at once.
constexpr double kStartGuard = 120;

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A connection to `socket` from this (unsigned) process, which the daemon refuses: true once the
// daemon has hung up, so the refusal has been counted by then.
bool refusedConnection(const std::string& socket);

// How a world is made.
struct WorldOptions {
    // Further arguments of `qel-codesign requirement` (--group, --admin-group).
    std::vector<std::string> requirement;
    // Installed with `qel-codesign install` into root/installed, with these further arguments
    // (--group); else copied and signed by hand into root/app with its library folder.
    std::optional<std::vector<std::string>> install;
    // How the requirement file is spoilt, if it is: "missing", "link", "writable", "malformed".
    std::string spoilRequirement;
    // Makes what is at the log path before the daemon starts; by default an empty file, which
    // turns logging on.
    std::function<void(const std::string& logPath)> prepareLog;
    // The daemon and the programs run() starts get this process's environment under the world's;
    // otherwise only the world's, so nothing of the test's own crosses the trust boundary.
    bool inheritEnvironment = false;
};

class TrustWorld {
public:
    explicit TrustWorld(WorldOptions options = {});
    ~TrustWorld();
    TrustWorld(const TrustWorld&) = delete;
    TrustWorld& operator=(const TrustWorld&) = delete;

    // Runs the signing tool as root; a failure fails the test.
    void tool(std::vector<std::string> args);

    // Starts the daemon; true once its socket is there.
    bool startDaemon();
    bool alive() const;
    // Sends `signal` and waits for the daemon to end: its exit status, or 128 + the signal
    // that ended it.
    int stopDaemon(int signal);
    // What the daemon wrote on its standard error so far.
    std::string daemonErrors() const;
    // A field of the daemon's /proc status in kilobytes (VmRSS, VmHWM).
    std::size_t daemonStatusKilobytes(const std::string& field) const;
    std::size_t peakMemoryKilobytes() const { return daemonStatusKilobytes("VmHWM"); }
    std::size_t residentBytes() const { return daemonStatusKilobytes("VmRSS") * 1024; }

    // The world's variables (service folders, HOME, TMPDIR) under a clean or inherited base.
    std::vector<std::string> environment() const;
    // The variables of the world itself, without HOME: what an attacker's client is given.
    std::vector<std::string> baseEnv() const;
    // The environment of a user's client: the application's own library folder, as its
    // launcher sets it, with `extra` added.
    std::vector<std::string> clientEnv(const std::vector<std::string>& extra,
                                       const std::string& libraryPath = "") const;

    // A copy of `program` in root/bin signed as `identifier` by `signer` (by default the world's
    // key), its libraries of this build beside it in root/lib/NAME, signed the same; with no
    // signer, the program alone, unsigned.
    std::string signedCopy(const std::string& program, const std::string& name);
    std::string signedCopy(const std::string& program, const std::string& name, const security::SigningKey* signer,
                           const std::string& identifier = kIdentifier);
    // Runs `program` to its end in the world's environment (with its own library folder when it
    // is a copy in root/bin), in this process's working folder, as root or as `user`.
    Outcome run(const std::string& program, std::vector<std::string> args, std::optional<User> user = std::nullopt);
    // The world's signed client, as root, with one request.
    Outcome ask(const std::vector<std::string>& args) { return run(client, args); }
    // Starts `args` in the world's environment with descriptors `dups` (from, to) in place, as
    // root or as `uid` (and its group, without supplementary groups).
    pid_t spawn(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& dups,
                std::optional<uid_t> uid = std::nullopt);

    // A file of the attacker's, in a folder of the attacker's.
    std::string attackerFile(const std::string& relative) const;
    std::string attackerCopy(const std::string& from, const std::string& relative) const;
    // A root-only file that an attacker's client asks the daemon to remove.
    std::string decoy(const std::string& name) const;

    std::string socketPath() const { return root + "/services/com.jx.qel.DaemonServer"; }

    // The frame the client writes for `args` ("remove", PATH), recorded on a socket of ours:
    // what an attacker who ran the client once would have.
    std::string recordRequest(const std::vector<std::string>& args);

    std::string log() const;
    // True once the log has `text`.
    bool logHas(const std::string& text) const;
    // The refusal line of `pid`, once it is logged; empty if it never is.
    std::string refusalOf(pid_t pid) const;

private:
    void installClient();
    std::vector<std::string> programEnv(const std::string& program) const;
    TempDir dir_{"qel-world", 0755, "/tmp"};
    WorldOptions options_;

public:
    std::string root = dir_.path, platform, support, logPath, attacker, requirementPath, client;
    // The world's variables: service folders, HOME, TMPDIR, XDG_RUNTIME_DIR; a test may add.
    std::map<std::string, std::string> env;
    std::vector<std::string> libraries;
    std::unique_ptr<security::SigningKey> key;
    pid_t daemon = -1;

private:
    mutable bool exited_ = false;
    mutable int status_ = 0;
    int frames_ = 0;
};

}  // namespace e2e
