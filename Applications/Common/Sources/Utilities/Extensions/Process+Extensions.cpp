#include "Process+Extensions.h"

#include <thread>

#include "Dispatch/Queue.h"
#include "Dispatch/Semaphore.h"
#include "Foundation/StringUtilities.h"

namespace ProcessExtensions {
namespace {

std::optional<std::string> text(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    std::string s(bytes.begin(), bytes.end());
    if (!foundation::isValidUTF8(s)) return std::nullopt;
    return s;
}

}  // namespace

ProcessExecuteResult execute(BashCommand command, const std::optional<std::vector<std::string>>& arguments) {
    auto process = std::make_shared<foundation::Process>();
    auto outputPipe = foundation::Pipe::pipe();
    auto errorPipe = foundation::Pipe::pipe();
    if (!outputPipe || !errorPipe) return {};
    process->setLaunchPath(foundation::Process::systemToolPath(command.launchPath()));
    process->setArguments(arguments.value_or(std::vector<std::string>{}));
    process->setStandardOutput(outputPipe);
    process->setStandardError(errorPipe);

    // Both pipes are drained while the tool runs, so a tool that writes more than a pipe holds
    // never waits for a reader.
    std::vector<std::vector<std::uint8_t>> collected;
    std::thread reader([&] { collected = foundation::Pipe::readAllToEndOfFile({outputPipe, errorPipe}); });
    auto startFailure = com_jx_qel_launchAndWait(process);
    reader.join();
    // A tool that could not be started wrote nothing; its callers hear why through the error half.
    if (startFailure) return {std::nullopt, startFailure->localizedDescription()};
    return {text(collected[0]), text(collected[1])};
}

foundation::ErrorPtr com_jx_qel_launchAndWait(const std::shared_ptr<foundation::Process>& process) {
    auto queue = dispatch::Queue::makeSerial("com_jx_qel_launchAndWait Queue");
    auto semaphore = std::make_shared<dispatch::Semaphore>(0);
    auto failure = std::make_shared<foundation::ErrorPtr>();
    queue->async([process, semaphore, failure] {
        // A tool that cannot be started has nothing to wait for.
        *failure = process->launch();
        if (!*failure) process->waitUntilExit();
        semaphore->signal();
    });
    semaphore->wait();
    return *failure;
}

}  // namespace ProcessExtensions
