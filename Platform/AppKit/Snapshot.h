#pragma once
// Snapshots: a window painted off screen into a bitmap or a PNG file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"

namespace appkit {

class Window;

struct RGBA {
    int r = 0, g = 0, b = 0, a = 0;
    bool operator==(const RGBA&) const = default;
};

// Pixels in device space: (0, 0) is the top-left corner.
class Bitmap {
public:
    Bitmap() = default;
    Bitmap(int width, int height) : width_(width), height_(height), pixels_(std::size_t(width) * height) {}
    int width() const { return width_; }
    int height() const { return height_; }
    // Un-premultiplied; transparent black outside the bitmap.
    RGBA pixel(int x, int y) const;
    void setPixel(int x, int y, std::uint32_t premultipliedARGB);
    // PNG bytes written to `path`; nullptr when written.
    foundation::ErrorPtr writePNG(const std::string& path) const;
    static std::optional<Bitmap> readPNG(const std::string& path);

private:
    int width_ = 0, height_ = 0;
    std::vector<std::uint32_t> pixels_;  // premultiplied ARGB, as cairo keeps them
};

class Snapshot {
public:
    static Bitmap capture(Window& window);
    static foundation::ErrorPtr writePNG(Window& window, const std::string& path);
    // With QEL_SNAPSHOT_DIR set, writes "<prefix>-<n>.png" there (n counts up from 1 per process)
    // and returns its path; none when the setting is absent or the file could not be written.
    static std::optional<std::string> writeToSnapshotDirectory(Window& window, const std::string& prefix = "window");
};

}  // namespace appkit
