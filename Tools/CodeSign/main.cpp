// qel-codesign: makes signing keys, signs files (programs and their libraries alike) with a
// detached signature and writes the daemon's client requirement.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Security/Requirement.h"
#include "Security/Signature.h"
#include "Security/SigningKey.h"

namespace {

const char* kUsage =
    "usage: qel-codesign keygen DIR\n"
    "       qel-codesign sign --identifier ID --key KEY FILE...\n"
    "       qel-codesign requirement --identifier ID --key PUBKEY OUT.plist\n"
    "\n"
    "keygen writes DIR/signing.key (private, 0600) and DIR/signing.pub and prints the public key;\n"
    "it never replaces an existing pair. sign writes FILE.qelsig beside each FILE (an executable or\n"
    "a library). requirement writes the requirement a client's code must satisfy.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "qel-codesign: %s\n", message.c_str());
    return 1;
}

int fail(const foundation::ErrorPtr& error) { return fail(error->localizedDescription()); }

// Reads "--identifier ID --key KEY" in any order and the positional arguments.
bool parseOptions(int argc, char** argv, std::string& identifier, std::string& key, std::vector<std::string>& positional) {
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--identifier" || arg == "--key") && i + 1 < argc)
            (arg == "--key" ? key : identifier) = argv[++i];
        else if (arg.rfind("--", 0) != 0)
            positional.push_back(arg);
        else
            return false;
    }
    return !identifier.empty() && !key.empty() && !positional.empty();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (command == "keygen") {
        if (argc != 3) return usage();
        std::string dir = argv[2];
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(dir + ": " + std::strerror(errno));
        for (const char* name : {"/signing.key", "/signing.pub"})
            if (exists(dir + name)) return fail(dir + name + " already exists; a key pair is never replaced");
        auto key = security::SigningKey::generate();
        if (!key) return fail(key.error());
        if (auto error = key->writeToFiles(dir + "/signing.key", dir + "/signing.pub")) return fail(error);
        std::printf("%s\n", security::hexString(key->publicKey()).c_str());
        return 0;
    }
    if (command != "sign" && command != "requirement") return usage();
    std::string identifier, keyPath;
    std::vector<std::string> targets;
    if (!parseOptions(argc, argv, identifier, keyPath, targets)) return usage();
    if (command == "sign") {
        auto key = security::SigningKey::readFromFile(keyPath);
        if (!key) return fail(key.error());
        for (const auto& target : targets)
            if (auto error = security::signFile(target, identifier, key.value())) return fail(error);
        return 0;
    }
    if (targets.size() != 1) return usage();
    auto publicKey = security::readPublicKeyFile(keyPath);
    if (!publicKey) return fail(publicKey.error());
    if (auto error = security::Requirement{identifier, publicKey.value()}.writeToFile(targets.front())) return fail(error);
    return 0;
}
