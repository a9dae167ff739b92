#pragma once
// The workspace: opening URLs with a given application bundle. An application bundle is a folder
// with Contents/Info.plist naming CFBundleExecutable in Contents/MacOS/; opening starts that
// executable directly (never through a shell) with each URL as one argument, and returns at once.

#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/URL.h"

namespace appkit {

struct WorkspaceLaunchOptions {
    static constexpr std::uint64_t Async = 0x10000;
};

// The application that was started for an open request.
struct RunningApplication {
    int processIdentifier = -1;
    foundation::URLPtr bundleURL;
};

class Workspace {
public:
    static Workspace& shared();

    // Starts the bundle's executable once with the URLs as its arguments. Fails with the
    // platform's file-error domain and code when the bundle or its executable is missing, and
    // with the launch error when it cannot be started. The child is reaped in the background.
    foundation::Result<RunningApplication> openURLs(const std::vector<foundation::URLPtr>& urls,
                                                    const foundation::URL& applicationURL, std::uint64_t options,
                                                    const std::shared_ptr<foundation::Dictionary>& configuration);

    // Tests: every open goes to this handler instead of starting a program (none restores).
    using OpenHandler = std::function<foundation::Result<RunningApplication>(
        const std::vector<foundation::URLPtr>& urls, const foundation::URL& applicationURL)>;
    void setOpenHandlerForTesting(OpenHandler handler);

private:
    std::mutex mutex_;
    OpenHandler testHandler_;
};

}  // namespace appkit
