#pragma once
// The tool runner: runs one system tool synchronously and hands back what it wrote to standard
// output and standard error, each absent when the tool wrote nothing (or nothing in UTF-8).
// A tool that cannot be started gives the reason as its standard error.

#include <optional>
#include <string>
#include <vector>

#include "BashCommand.h"
#include "Foundation/Process.h"

struct ProcessExecuteResult {
    std::optional<std::string> output;
    std::optional<std::string> errorDescription;
};

namespace ProcessExtensions {

// Blocks until the tool has exited; its exit status is not looked at. A tool that cannot be
// started gives no output and the start failure's description as its error.
[[nodiscard]] ProcessExecuteResult execute(BashCommand command,
                                           const std::optional<std::vector<std::string>>& arguments);

// Starts the configured process on a private serial queue and returns once it has exited; the
// start failure when it could not be started.
[[nodiscard]] foundation::ErrorPtr com_jx_qel_launchAndWait(const std::shared_ptr<foundation::Process>& process);

}  // namespace ProcessExtensions
