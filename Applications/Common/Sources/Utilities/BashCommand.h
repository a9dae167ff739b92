#pragma once
// The system tools the product runs, each with its fixed program and the word the launchd
// control names it by in log lines.

#include <string>

class BashCommand {
public:
    enum Value { launchctl, killAll, defaults, xar, unzip, custom };
    // Sub-commands; a caller puts the word first in the argument list.
    enum class Launchctl { load, unload, list, remove };
    enum class Defaults { read, delete_ };  // the word is "delete"

    constexpr BashCommand(Value value) : value_(value) {}
    constexpr Value value() const { return value_; }
    bool operator==(const BashCommand&) const = default;

    // The program that is started: "/bin/launchctl", ...
    const std::string& launchPath() const;
    // "launchctl", "killAll", ...
    const std::string& word() const;
    static const std::string& word(Launchctl command);
    static const std::string& word(Defaults command);

private:
    Value value_;
};
