#pragma once
// A private home folder and platform root for each case, and a fresh standard defaults object.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../Support/TempRoot.h"
#include "Foundation/UserDefaults.h"

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        environment_.set("HOME", folder_.folder("home"));
        environment_.set("QEL_PLATFORM_ROOT", folder_.folder("root"));
        foundation::UserDefaults::resetStandardUserDefaults();
    }
    void TearDown() override { foundation::UserDefaults::resetStandardUserDefaults(); }

    e2e::TempDir folder_{"qel-settings"};
    e2e::ScopedEnvironment environment_;
    std::filesystem::path base_ = folder_.path;
};
