// qel-codesign: makes signing keys, signs files with a detached signature and writes the
// daemon's client requirement.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Security/Requirement.h"
#include "Security/Signature.h"
#include "Security/SigningKey.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: qel-codesign keygen DIR\n"
                 "       qel-codesign sign --identifier ID --key KEY FILE\n"
                 "       qel-codesign requirement --identifier ID --key PUBKEY OUT.plist\n");
    return 2;
}

int fail(const foundation::ErrorPtr& error) {
    std::fprintf(stderr, "qel-codesign: %s\n", error->localizedDescription().c_str());
    return 1;
}

// Reads "--identifier ID --key KEY" in any order and one positional argument.
bool parseOptions(int argc, char** argv, std::string& identifier, std::string& key, std::string& positional) {
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--identifier" || arg == "--key") && i + 1 < argc)
            (arg == "--key" ? key : identifier) = argv[++i];
        else if (positional.empty() && arg.rfind("--", 0) != 0)
            positional = arg;
        else
            return false;
    }
    return !identifier.empty() && !key.empty() && !positional.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command == "keygen") {
        if (argc != 3) return usage();
        std::string dir = argv[2];
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            std::perror(dir.c_str());
            return 1;
        }
        auto key = security::SigningKey::generate();
        if (!key) return fail(key.error());
        if (auto error = key->writeToFiles(dir + "/signing.key", dir + "/signing.pub")) return fail(error);
        std::printf("%s\n", security::hexString(key->publicKey()).c_str());
        return 0;
    }
    std::string identifier, keyPath, target;
    if (!parseOptions(argc, argv, identifier, keyPath, target)) return usage();
    if (command == "sign") {
        auto key = security::SigningKey::readFromFile(keyPath);
        if (!key) return fail(key.error());
        if (auto error = security::signFile(target, identifier, key.value())) return fail(error);
        return 0;
    }
    if (command == "requirement") {
        auto publicKey = security::readPublicKeyFile(keyPath);
        if (!publicKey) return fail(publicKey.error());
        if (auto error = security::Requirement{identifier, publicKey.value()}.writeToFile(target)) return fail(error);
        return 0;
    }
    return usage();
}
