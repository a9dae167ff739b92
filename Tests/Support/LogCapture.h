#pragma once
// The program's log file in a private platform root, read back as lines without their dates.

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempRoot.h"
#include "FileLogger.h"
#include "Foundation/ProcessInfo.h"
#include "MLog.h"

class LogCapture {
public:
    LogCapture() {
        MLogFlushForTesting();
        FileLogger::resetSharedForTesting();
        std::string folder = root.disk("/Library/Application Support/com.jx.qel/log");
        std::filesystem::create_directories(folder);
        path = folder + "/" + foundation::ProcessInfo::processName() + ".log";
        std::ofstream(path).close();
        std::filesystem::permissions(path, std::filesystem::perms(0644));  // only the program writes it
    }
    ~LogCapture() {
        MLogFlushForTesting();
        FileLogger::resetSharedForTesting();
    }

    // Every line written so far, each without its "<date>: ".
    std::vector<std::string> lines() const {
        MLogFlushForTesting();
        std::ifstream in(path);
        std::vector<std::string> out;
        static const std::regex record(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000: (.*))");
        for (std::string text; std::getline(in, text);) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(text, m, record)) << text;
            out.push_back(m.size() > 1 ? m[1].str() : text);
        }
        return out;
    }
    // The lines that hold `text`.
    std::vector<std::string> linesWith(const std::string& text) const {
        std::vector<std::string> out;
        for (auto& line : lines())
            if (line.find(text) != std::string::npos) out.push_back(line);
        return out;
    }
    // The message of a line: what follows "<Main|BG> <file> <function>[<line>]: ", when the line
    // was logged from `file` in `function`; "" otherwise.
    static std::string messageOf(const std::string& line, const std::string& file, const std::string& function) {
        std::string head = " " + file + " " + function + "[";
        auto at = line.find(head);
        if ((line.rfind("<Main>", 0) != 0 && line.rfind("<BG>", 0) != 0) || at == std::string::npos) return "";
        auto end = line.find("]: ", at + head.size());
        return end == std::string::npos ? "" : line.substr(end + 3);
    }

    e2e::TempRoot root;
    std::string path;
};
