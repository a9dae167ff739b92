#pragma once
// The uninstaller in this process: a private folder (its "tmp", sticky, is TMPDIR while the test
// runs), the log file, and a key whose requirement the scripts must meet.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../Support/ChildProcess.h"
#include "../Support/TempRoot.h"
#include "../Support/LogCapture.h"
#include "Security/Requirement.h"
#include "Security/SigningKey.h"

class UninstallFixture : public ::testing::Test {
protected:
    explicit UninstallFixture(const std::string& prefix)
        : folder_(prefix, 0755, "/tmp"), dir(folder_.path), tmp(folder_.folder("tmp", 01777)) {
        env_.set("TMPDIR", tmp);
    }
    void SetUp() override { ASSERT_FALSE(folder_.path.empty()) << "no private folder: nothing may run on /"; }

    // The script runs in a process of its own; this waits for its record (the limit only keeps
    // a broken build from hanging).
    static bool eventuallyExists(const std::string& path) {
        return e2e::eventually([&] { return std::filesystem::exists(path); }, 20);
    }

private:
    e2e::TempDir folder_;
    e2e::ScopedEnvironment env_;

protected:
    LogCapture log;
    const std::string dir, tmp;
    security::SigningKey key = security::SigningKey::generate().value();
    security::Requirement requirement{"com.jx.qel.Qel", key.publicKey()};
};
