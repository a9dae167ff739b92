#pragma once
// Capacity figures of a mounted volume, and the table of all mounted volumes that have them.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Foundation/URL.h"
#include "Foundation/Volumes.h"
#include "KeyedCoding.h"

struct VolumeStatistics {
    std::int64_t resourceCount = 0;
    std::int64_t totalCapacity = 0;
    std::int64_t availableCapacity = 0;

    [[nodiscard]] foundation::ErrorPtr encode(KeyedEncoder& encoder) const;
    static foundation::Result<VolumeStatistics> initFrom(KeyedDecoder& decoder);

    bool operator==(const VolumeStatistics&) const = default;
};

class Volumes {
public:
    Volumes() = delete;
    // Volume path -> (mount point, statistics), for every volume with a total capacity above 0.
    using Table = std::unordered_map<std::string, std::pair<foundation::URLPtr, VolumeStatistics>>;
    static Table all();
    // The same table from volumes already read, in the order listed (a later path wins).
    static Table all(const std::vector<foundation::MountedVolume>& mounted);
};
