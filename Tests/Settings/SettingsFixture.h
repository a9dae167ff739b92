#pragma once
// A private home folder and platform root for each case, and a fresh standard defaults object.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/UserDefaults.h"

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = std::filesystem::temp_directory_path() /
                ("qel-settings-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(base_ / "home");
        std::filesystem::create_directories(base_ / "root");
        for (const char* name : {"HOME", "QEL_PLATFORM_ROOT"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", (base_ / "home").c_str(), 1);
        ::setenv("QEL_PLATFORM_ROOT", (base_ / "root").c_str(), 1);
        foundation::UserDefaults::resetStandardUserDefaults();
    }
    void TearDown() override {
        foundation::UserDefaults::resetStandardUserDefaults();
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::filesystem::remove_all(base_);
    }

    std::filesystem::path base_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
