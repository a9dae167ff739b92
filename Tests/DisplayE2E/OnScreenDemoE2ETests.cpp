// The on-screen demo on a private X server: all six kinds go by whether nobody answers or a user
// answers with other buttons than the first, and the demo says in one line per notification what
// each answer reached. Without a display it says so and answers headless, one line each as well.

#include <atomic>
#include <regex>

#include "ProgramOnDisplay.h"

namespace {

using namespace display_e2e;
using xvfb::near;

class OnScreenDemoE2E : public ProgramOnDisplay {
protected:
    // Each notification waits `seconds` for an answer.
    e2e::ShellRun runDemo(int seconds) {
        std::string command =
            "QEL_DEMO_BIN='" QEL_BINARY_DIR "' QEL_DEMO_ON_SCREEN=1 QEL_DEMO_WAIT=" + std::to_string(seconds) +
            " '" QEL_SOURCE_DIR "/scripts/demo' 2>&1";
        return e2e::runShell(command);
    }
    // What the demo said about the kind `name`: the lines after its heading, up to the next.
    static std::string section(const std::string& output, const std::string& name) {
        auto start = output.find("-- " + name + "\n");
        if (start == std::string::npos) return "";
        auto end = output.find("\n-- ", start + 1);
        return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    // The one line the demo gives a notification: "<kind>: <choice>; peer got: ...; main application got: ...".
    static std::string reportLine(const std::string& output, const std::string& name) {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(name + ": ", 0) == 0 && line.find("; peer got: ") != std::string::npos &&
                line.find("; main application got: ") != std::string::npos)
                return line;
        return "";
    }
    static constexpr const char* kKinds[] = {"banner",      "action banner", "reminder with its menu",
                                             "modal alert", "HTML",          "discount banner with its countdown"};
};

TEST_F(OnScreenDemoE2E, AllSixKindsGoByWithoutAnyAnswer) {
    auto run = runDemo(2);
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* kind : kKinds) {
        auto said = section(run.output, kind);
        ASSERT_FALSE(said.empty()) << kind << " was shown\n" << run.output;
        EXPECT_TRUE(said.find("no answer") != std::string::npos || said.find("no report") != std::string::npos ||
                    said.find("close or cancel") != std::string::npos)
            << said;
        EXPECT_NE(reportLine(said, kind), "") << "one line for it\n" << said;
        EXPECT_NE(reportLine(said, kind).find("main application got: nothing"), std::string::npos)
            << "nobody chose an action\n"
            << said;
        EXPECT_EQ(said.find("validateNotificationWithId"), std::string::npos) << "the demo's own polling is not shown\n"
                                                                              << said;
    }
    EXPECT_NE(section(run.output, "modal alert").find("presses Escape"), std::string::npos)
        << "an unanswered alert is cancelled by the demo";
    EXPECT_EQ(run.output.find("validateNotificationWithId"), std::string::npos)
        << "the questions the demo asks meanwhile show nowhere\n"
        << run.output;
}

TEST_F(OnScreenDemoE2E, AnswersWithOtherButtonsThanTheFirst) {
    // A user who closes banners, picks the menu's second row and the alert's second button.
    std::atomic<bool> stop{false};
    std::thread user([&] {
        auto blue = [&](int x, int y) { return near(server->pixel(x, y), 0x36, 0x9A, 0xCC, 8); };
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (auto alert = server->mappedWindowOfSize(420, 150)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                server->click(alert->x + 420 - 20 - 96 - 10 - 48, alert->y + 150 - 20 - 14);  // the second button
            } else if (auto menu = server->mappedWindowOfSize(148, 120)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                server->click(menu->x + 138, menu->y + 32 + 24 + 2 + 12);  // the second row
            } else if (cardShownInPlace() && (blue(kCardX + 283, kCardY + 15) || blue(kCardX + 230, kCardY + 24))) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                server->click(kCardX + 315, kCardY + 56);  // close, or the reminder's not-now
            } else {
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        }
    });
    // The demo goes on as soon as an answer comes; the bound is the one a card gets to be shown,
    // since a user's answer starts with that. (At a load average of 50 the banner's answer took
    // 7 s, longer than the 6 s this wait once was.)
    auto run = runDemo(60);
    stop = true;
    user.join();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(section(run.output, "action banner").find("you chose: close or cancel"), std::string::npos) << run.output;
    EXPECT_NE(reportLine(run.output, "action banner").find("peer got: event alert_Cancel;"), std::string::npos)
        << run.output;
    EXPECT_NE(section(run.output, "reminder with its menu").find("you chose: Preferences"), std::string::npos)
        << run.output;
    EXPECT_NE(reportLine(run.output, "reminder with its menu")
                  .find("main application got: comjxqelurlscheme://com.jx.qel/openPreferences"),
              std::string::npos)
        << run.output;
    EXPECT_NE(section(run.output, "modal alert").find("you chose: Preferences"), std::string::npos) << run.output;
    EXPECT_NE(section(run.output, "discount banner with its countdown").find("you chose: close or cancel"),
              std::string::npos)
        << run.output;
    for (const char* kind : kKinds) EXPECT_FALSE(section(run.output, kind).empty()) << kind << "\n" << run.output;
}

TEST_F(OnScreenDemoE2E, WithoutADisplayItSaysSoAndAnswersHeadless) {
    std::string command = "env -u DISPLAY QEL_DEMO_BIN='" QEL_BINARY_DIR
                          "' QEL_DEMO_ON_SCREEN=1 QEL_DEMO_WAIT=abc '" QEL_SOURCE_DIR "/scripts/demo' 2>&1";
    auto run = e2e::runShell(command);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("QEL_DEMO_ON_SCREEN=1, but DISPLAY is not set: the notifications are answered headless"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("QEL_DEMO_WAIT \"abc\" is not a whole number of seconds of at least 1; using 20"),
              std::string::npos)
        << run.output;
    struct Expected {
        const char* kind;
        const char* peer;
        const char* app;
    } expected[] = {
        {"banner", "peer got: nothing;", "main application got: comjxqelurlscheme://com.jx.qel/openCleanResults"},
        {"action banner", "peer got: event alert_Clean_Junk;",
         "main application got: comjxqelurlscheme://com.jx.qel/openAssistantHome"},
        {"reminder", "peer got: event alert_Check_Duplicates;",
         "main application got: comjxqelurlscheme://com.jx.qel/openDuplicateScanResults"},
        {"modal alert", "peer got: event alert_Update_Zendro_pro;",
         "main application got: comjxqelurlscheme://com.jx.qel/openCheckForUpdates"},
    };
    for (const auto& e : expected) {
        auto line = reportLine(run.output, e.kind);
        EXPECT_NE(line.find(e.peer), std::string::npos) << e.kind << ": " << line << "\n" << run.output;
        EXPECT_NE(line.find(e.app), std::string::npos) << e.kind << ": " << line;
    }
}

}  // namespace
