/*
 * Converts volume capacity figures to and from keyed coders, and gathers them for the mounted
 * volumes. Encoding and decoding use the same three keys in the same order, and each stops at the
 * first error.
 */
#include "VolumeStatistics.h"

foundation::ErrorPtr VolumeStatistics::encode(KeyedEncoder& encoder) const {
    if (auto error = encoder.encode(resourceCount, "resourceCount")) return error;
    if (auto error = encoder.encode(totalCapacity, "totalCapacity")) return error;
    return encoder.encode(availableCapacity, "availableCapacity");
}

// The first key that is missing or malformed ends decoding with its error, so no partly filled
// record is ever returned.
foundation::Result<VolumeStatistics> VolumeStatistics::initFrom(KeyedDecoder& decoder) {
    auto resourceCount = decoder.decodeInt64("resourceCount");
    if (!resourceCount) return resourceCount.error();
    auto totalCapacity = decoder.decodeInt64("totalCapacity");
    if (!totalCapacity) return totalCapacity.error();
    auto availableCapacity = decoder.decodeInt64("availableCapacity");
    if (!availableCapacity) return availableCapacity.error();
    return VolumeStatistics{resourceCount.value(), totalCapacity.value(), availableCapacity.value()};
}

Volumes::Table Volumes::all(const std::vector<foundation::MountedVolume>& mounted) {
    Table table;
    for (const auto& volume : mounted) {
        if (!volume.values) continue;
        const auto& v = *volume.values;
        // A volume that lacks any of the three figures, or reports a total capacity of 0 or less,
        // is left out of the table.
        if (!v.resourceCount || !v.totalCapacity || !v.availableCapacity || *v.totalCapacity <= 0) continue;
        // This assigns rather than inserts, so when two volumes share a path the later one
        // overwrites the earlier.
        table[volume.path] = {foundation::URL::fileURLWithPath(volume.path, true),
                              VolumeStatistics{*v.resourceCount, *v.totalCapacity, *v.availableCapacity}};
    }
    return table;
}

Volumes::Table Volumes::all() {
    auto mounted = foundation::Volumes::mountedVolumes(foundation::VolumeTotalCapacityKey |
                                                       foundation::VolumeAvailableCapacityKey |
                                                       foundation::VolumeResourceCountKey);
    // A failed query gives an empty table, which looks the same as having no volumes.
    if (!mounted) return {};
    return all(*mounted);
}
