/*
 * Lists mount points from a mountinfo-format table and reads statvfs figures for each without
 * letting one stuck volume hold the caller. mountPoints takes the fifth whitespace-separated field
 * of each line and undoes its octal escapes. mountedVolumes starts one detached thread per mount
 * point; each thread calls the reader (statVolume unless one is given) and stores its result in
 * the shared Pending under its mutex. The caller waits on the condition variable until every
 * thread has answered or the timeout passes, then copies whatever has arrived, and slots still
 * unanswered come back with no values.
 */
#include "Foundation/Volumes.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/statvfs.h>
#include <thread>

namespace foundation {
namespace {

// Mount points escape blanks, tabs, newlines and backslashes as three octal digits.
std::string unescapeMountPoint(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded, and any other backslash is
        // copied as it stands. For "\040" the digits 0, 4, 0 give 0*64 + 4*8 + 0 = 32, a blank,
        // and i then skips past the three digits.
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) &&
            isOctal(text[i + 3])) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Shared between the caller and every reader thread, and each field is touched only under mutex.
// answered[i] tells a result that arrived, which may itself be none when the reader failed, from a
// slot still waiting; remaining counts the threads yet to report.
struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::optional<VolumeResourceValues>> values;
    std::vector<bool> answered;
    std::size_t remaining = 0;
};

}  // namespace

std::optional<std::vector<std::string>> Volumes::mountPoints(const std::string& mountInfoPath) {
    std::ifstream in(mountInfoPath);
    if (!in) return std::nullopt;
    std::vector<std::string> points;
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point ...
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // Lines with fewer than five fields are skipped rather than ending the listing.
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        points.push_back(unescapeMountPoint(point));
    }
    return points;
}

std::optional<VolumeResourceValues> Volumes::statVolume(const std::string& path, unsigned keys) {
    struct statvfs info;
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    VolumeResourceValues values;
    // Sizes count in fragments (f_frsize), falling back to f_bsize when that is zero: 1000 blocks
    // of 4096 bytes give a totalCapacity of 4096000.
    auto unit = static_cast<std::int64_t>(info.f_frsize ? info.f_frsize : info.f_bsize);
    if (keys & VolumeTotalCapacityKey) values.totalCapacity = static_cast<std::int64_t>(info.f_blocks) * unit;
    if (keys & VolumeAvailableCapacityKey) values.availableCapacity = static_cast<std::int64_t>(info.f_bavail) * unit;
    // Inodes in use are total minus free, clamped to 0 so a filesystem reporting more free than
    // total cannot wrap around.
    if (keys & VolumeResourceCountKey)
        values.resourceCount =
            static_cast<std::int64_t>(info.f_files >= info.f_ffree ? info.f_files - info.f_ffree : 0);
    return values;
}

std::optional<std::vector<MountedVolume>> Volumes::mountedVolumes(unsigned keys, double timeoutSeconds,
                                                                  const std::string& mountInfoPath, Reader reader) {
    auto points = mountPoints(mountInfoPath);
    if (!points) return std::nullopt;
    if (!reader) reader = &Volumes::statVolume;

    // Threads that never come back (a hung mount) keep the shared state alive, not the caller.
    auto pending = std::make_shared<Pending>();
    pending->values.resize(points->size());
    pending->answered.resize(points->size(), false);
    pending->remaining = points->size();
    for (std::size_t i = 0; i < points->size(); ++i) {
        // Each thread holds its own copy of the path and its own share of pending, so it can
        // finish long after this function has returned without touching freed memory.
        std::thread([pending, reader, keys, i, path = (*points)[i]] {
            auto values = reader(path, keys);
            std::lock_guard lock(pending->mutex);
            pending->values[i] = std::move(values);
            pending->answered[i] = true;
            if (--pending->remaining == 0) pending->done.notify_all();
        }).detach();
    }

    std::vector<MountedVolume> volumes;
    // The lock is held from here to the return, so a late thread blocks on the mutex until the
    // results have been copied, and values[i] and answered[i] are never read half-written.
    std::unique_lock lock(pending->mutex);
    pending->done.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return pending->remaining == 0; });
    for (std::size_t i = 0; i < points->size(); ++i) {
        MountedVolume volume{(*points)[i], std::nullopt};
        if (pending->answered[i]) volume.values = pending->values[i];
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

}  // namespace foundation
