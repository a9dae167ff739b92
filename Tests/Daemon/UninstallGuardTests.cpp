// What the uninstaller guarantees about the copy of the script it starts as root: a script over
// the size cap is refused before anything is copied or read; the copy is owner-only (0700) while
// it is checked; and it is checked for tampering before its signature is even read. The copy is
// found through the calls that make it, whatever folder it is made in.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "FileCallWatch.h"
#include "../Support/ReadCount.h"
#include "UninstallFixture.h"
#include "Security/Signature.h"
#include "UninstallQel.h"

namespace fs = std::filesystem;

namespace {

using e2e::bytesReadSoFar;
using e2e::readFile;

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class UninstallGuardTest : public UninstallFixture {
protected:
    UninstallGuardTest() : UninstallFixture("qel-uninstall-guard") {}

    // A bundle whose signed script records the path it was started from and its mode then.
    std::string makeBundle() {
        app = dir + "/Qel.app";
        script = app + "/Contents/Resources/uninstallQel.sh";
        fs::create_directories(app + "/Contents/Resources");
        std::ofstream(script) << "#!/bin/sh\necho \"$0 $(stat -c %a \"$0\")\" > " << record << ".part && mv " << record
                              << ".part " << record << "\n";
        ::chmod(script.c_str(), 0755);
        EXPECT_EQ(security::signFile(script, "com.jx.qel.Qel", key), nullptr);
        return app;
    }

    // Runs the uninstaller while watching its file calls. `onCopy` runs once the copy of the
    // script is created (its path given); `onSignature` when the script's signature is opened.
    void uninstall(std::function<void(const std::string&)> onCopy = nullptr,
                   std::function<void()> onSignature = nullptr) {
        const std::string signature = security::Signature::pathForFile("/Contents/Resources/uninstallQel.sh");
        filecallwatch::Scope watch([&](const filecallwatch::Seen& seen) {
            if (seen.call != filecallwatch::Call::Open) return;
            std::lock_guard lock(m);
            if ((seen.flags & O_CREAT) && seen.result >= 0 && endsWith(seen.path, "/uninstallQel.sh")) {
                copies.push_back(seen.path);
                if (onCopy) onCopy(seen.path);
            } else if (endsWith(seen.path, signature)) {
                ++signatureOpens;
                if (onSignature) onSignature();
            }
        });
        UninstallQel(foundation::URL::fileURLWithPath(app), requirement).run("Daemon");
    }
    std::vector<std::string> refusals() { return log.linesWith("\"uninstall script refused: "); }
    std::size_t starts() { return log.linesWith("\"runUninstallQelScript: ").size(); }

    std::string record = dir + "/record", app, script;
    std::mutex m;
    std::vector<std::string> copies;
    int signatureOpens = 0;
};

TEST_F(UninstallGuardTest, TheCopyIsOwnerOnlyWhileItIsChecked) {
    makeBundle();
    struct stat whileChecked {};
    bool seen = false;
    uninstall(nullptr, [&] { seen = !copies.empty() && ::lstat(copies.back().c_str(), &whileChecked) == 0; });
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_TRUE(seen) << "the signature was read while the copy was there";
    EXPECT_TRUE(S_ISREG(whileChecked.st_mode));
    EXPECT_EQ(whileChecked.st_mode & 07777, 0700u);
    EXPECT_EQ(whileChecked.st_uid, ::geteuid());
    EXPECT_EQ(whileChecked.st_nlink, 1u);

    // The copy that was checked is the one started, read-only by then.
    ASSERT_TRUE(eventuallyExists(record));
    EXPECT_EQ(readFile(record), copies[0] + " 555\n");
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(refusals().empty());
}

TEST_F(UninstallGuardTest, ATamperedCopyIsRefusedBeforeItsSignatureIsRead) {
    struct Case {
        const char* what;
        std::function<void(const std::string& copy)> tamper;
        const char* why;
    } cases[] = {
        {"a second link to the copy", [](const std::string& copy) { ::link(copy.c_str(), (copy + ".mine").c_str()); },
         "the copy has another owner, mode or links"},
        {"the copy replaced",
         [](const std::string& copy) {
             std::ofstream(copy + ".other") << "#!/bin/sh\n";
             ::rename((copy + ".other").c_str(), copy.c_str());
         },
         "the copy was replaced"},
        {"the copy made another's", [](const std::string& copy) { (void)!::chown(copy.c_str(), 65534, 65534); },
         "the copy does not belong to the user it is made for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        copies.clear();
        signatureOpens = 0;
        makeBundle();
        auto before = refusals().size();
        uninstall([&](const std::string& copy) { c.tamper(copy); });
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(signatureOpens, 0) << "the signature is not read for a copy that may have been changed";
        auto refused = refusals();
        ASSERT_EQ(refused.size(), before + 1);
        EXPECT_NE(refused.back().find(c.why), std::string::npos) << refused.back();
        EXPECT_FALSE(fs::exists(app));
        EXPECT_EQ(starts(), 0u);
    }
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(UninstallGuardTest, AScriptOverTheCapIsRefusedBeforeAnythingIsCopiedOrRead) {
    makeBundle();
    ASSERT_EQ(UninstallQel::kMaxScriptSize, 4 << 20);
    fs::resize_file(script, UninstallQel::kMaxScriptSize + 1);
    auto before = bytesReadSoFar();
    uninstall();
    auto read = bytesReadSoFar() - before;
    auto refused = refusals();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find(script + " is larger than 4194304 bytes"), std::string::npos) << refused[0];
    EXPECT_TRUE(copies.empty()) << "nothing is copied";
    EXPECT_EQ(signatureOpens, 0);
    EXPECT_LT(read, static_cast<std::uint64_t>(UninstallQel::kMaxScriptSize)) << "bytes read";
    EXPECT_FALSE(fs::exists(app));
    EXPECT_EQ(starts(), 0u);
}

}  // namespace
