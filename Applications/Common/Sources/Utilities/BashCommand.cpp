/*
 * Maps each tool, and each launchctl or defaults sub-command, to fixed strings held in
 * function-local static arrays, indexed by the enumerator's position; the references returned stay
 * valid for the life of the program.
 */
#include "BashCommand.h"

#include <array>

namespace {
struct Tool {
    std::string path;
    std::string word;
};
const Tool& tool(BashCommand::Value v) {
    // The entries must stay in the order of the Value enumerators, because the enumerator's
    // position is the index; custom runs /bin/bash.
    static const std::array<Tool, 6> t = {{{"/bin/launchctl", "launchctl"},
                                           {"/usr/bin/killAll", "killAll"},
                                           {"/usr/bin/defaults", "defaults"},
                                           {"/usr/bin/xar", "xar"},
                                           {"/usr/bin/unzip", "unzip"},
                                           {"/bin/bash", "custom"}}};
    return t[static_cast<std::size_t>(v)];
}
}  // namespace

const std::string& BashCommand::launchPath() const { return tool(value_).path; }
const std::string& BashCommand::word() const { return tool(value_).word; }

const std::string& BashCommand::word(Launchctl command) {
    // The same rule holds here: the words follow the Launchctl enumerators, so load is 0 and
    // remove is 3.
    static const std::array<std::string, 4> w = {"load", "unload", "list", "remove"};
    return w[static_cast<std::size_t>(command)];
}

const std::string& BashCommand::word(Defaults command) {
    static const std::array<std::string, 2> w = {"read", "delete"};
    return w[static_cast<std::size_t>(command)];
}
