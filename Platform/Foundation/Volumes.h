#pragma once
// Mounted volumes with their capacities, from the kernel's mount table and statvfs. A volume
// that does not answer in time (a dead network mount) is reported without values instead of
// hanging the caller.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

enum VolumeResourceKey : unsigned {
    VolumeTotalCapacityKey = 1u << 0,
    VolumeAvailableCapacityKey = 1u << 1,
    VolumeResourceCountKey = 1u << 2,
};

struct VolumeResourceValues {
    std::optional<std::int64_t> totalCapacity;  // bytes
    std::optional<std::int64_t> availableCapacity;  // bytes available to unprivileged users
    std::optional<std::int64_t> resourceCount;  // files and folders in use
};

struct MountedVolume {
    std::string path;  // the mount point
    std::optional<VolumeResourceValues> values;  // none when the volume did not answer
};

class Volumes {
public:
    using Reader = std::function<std::optional<VolumeResourceValues>(const std::string& path, unsigned keys)>;

    // Mount points in the table's order (hidden ones too); none when the table cannot be read.
    static std::optional<std::vector<std::string>> mountPoints(
        const std::string& mountInfoPath = "/proc/self/mountinfo");

    // Every mount point with the requested values, each read on a thread of its own; those that
    // have not answered within `timeoutSeconds` get no values. None when there is no table.
    static std::optional<std::vector<MountedVolume>> mountedVolumes(
        unsigned keys, double timeoutSeconds = 2.0, const std::string& mountInfoPath = "/proc/self/mountinfo",
        Reader reader = nullptr);

    // statvfs of one path, unbounded.
    static std::optional<VolumeResourceValues> statVolume(const std::string& path, unsigned keys);
};

}  // namespace foundation
