/*
 * Reads DebugSettings.plist from the local application support folder and parses it as a property
 * list. cachedSettings runs this load at most once per object through std::call_once, so
 * concurrent first calls wait for one load. Later calls return the stored result, a null one
 * included. Read and parse failures are logged and yield null.
 */
#include "QelDefaultDebugSettingsProvider.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "DirectoryManager.h"
#include "Foundation/Error.h"
#include "Foundation/PropertyList.h"
#include "MLog.h"

namespace {

constexpr const char* kDebugSettingsFileName = "DebugSettings.plist";
constexpr const char* kReadFailure = "can not read data from debug settings file due to error:";
// Settings files are a few lines; anything far larger is not one.
constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

// Reads until end of file and retries on EINTR. It opens `path` but reports errors against
// `platformPath`. The size check runs after each 16 KiB chunk, so the file may be read up to one
// chunk past kMaxFileSize before EFBIG is returned.
foundation::Result<std::vector<std::uint8_t>> readWholeFile(const std::string& path, const std::string& platformPath) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return foundation::Error::fileError(errno, platformPath, false);
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return foundation::Error::fileError(error, platformPath, false);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > kMaxFileSize) {
            ::close(fd);
            return foundation::Error::fileError(EFBIG, platformPath, false);
        }
    }
    ::close(fd);
    return bytes;
}

std::shared_ptr<foundation::Dictionary> loadSettings() {
    auto url = DirectoryManager::QelLocalApplicationSupport()->URLByAppendingPathComponent(kDebugSettingsFileName);
    auto data = readWholeFile(url->fileSystemPath(), url->path());
    if (!data.ok()) {
        MLog(std::string(kReadFailure) + data.error()->description(), "cachedSettings");
        return nullptr;
    }
    auto parsed = foundation::PropertyList::read(data.value());
    if (!parsed.ok()) {
        MLog(std::string(kReadFailure) + parsed.error()->description(), "cachedSettings");
        return nullptr;
    }
    return foundation::as<foundation::Dictionary>(parsed.value());
}

}  // namespace

std::shared_ptr<foundation::Dictionary> QelDefaultDebugSettingsProvider::cachedSettings() {
    std::call_once(loaded_, [this] { cachedSettings_ = loadSettings(); });
    return cachedSettings_;
}
