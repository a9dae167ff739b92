/*
 * Paints a window off screen into a cairo ARGB32 image surface and copies the pixels into a
 * Bitmap, which stores premultiplied ARGB words and un-premultiplies them only when read. Bitmap
 * uses cairo to write and read PNG files. On write it copies its packed rows into a buffer laid
 * out with cairo's stride. On read it converts any other surface format to ARGB32 first. Snapshot
 * chains capture and writePNG, and writeToSnapshotDirectory builds file names from
 * QEL_SNAPSHOT_DIR and a counter shared by the whole process.
 */
#include "AppKit/Snapshot.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "AppKit/Renderer.h"
#include "AppKit/Window.h"
#include "Foundation/ProcessInfo.h"

namespace appkit {

namespace {

// Stream callback for cairo's PNG writer; the closure is the FILE opened in writePNG. A short
// write returns CAIRO_STATUS_WRITE_ERROR, which stops the PNG write.
cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
    return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                    : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

RGBA Bitmap::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    // Rows are packed at width_ words; the index is computed in size_t so large bitmaps don't
    // overflow int.
    std::uint32_t p = pixels_[std::size_t(y) * width_ + x];
    int a = int(p >> 24), r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
    // Fully transparent pixels come back as all zeros, which also avoids dividing by zero below.
    if (a == 0) return {0, 0, 0, 0};
    // Rounded un-premultiply: with a = 128 and a stored r of 64, (64*255 + 64) / 128 = 128. min
    // caps the result at 255 when a stored channel exceeds alpha.
    auto un = [a](int c) { return std::min(255, (c * 255 + a / 2) / a); };
    return {un(r), un(g), un(b), a};
}

// Writes outside the bitmap are dropped silently; the word is stored as given, so it must already
// be premultiplied.
void Bitmap::setPixel(int x, int y, std::uint32_t argb) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[std::size_t(y) * width_ + x] = argb;
}

foundation::ErrorPtr Bitmap::writePNG(const std::string& path) const {
    // cairo needs its own stride, so its rows may be wider than width_ words. A 0x0 bitmap still
    // gets a 1x1 surface, and the zeroed buffer makes that pixel transparent.
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, std::max(width_, 1));
    std::vector<unsigned char> data(std::size_t(stride) * std::max(height_, 1));
    // Copies row by row because the source rows are width_ words apart and the destination rows
    // are stride bytes apart.
    for (int y = 0; y < height_; ++y)
        std::copy_n(&pixels_[std::size_t(y) * width_], width_,
                    reinterpret_cast<std::uint32_t*>(data.data() + std::size_t(y) * stride));
    // The surface borrows `data` and is destroyed on every path before `data` goes out of scope.
    cairo_surface_t* s = cairo_image_surface_create_for_data(data.data(), CAIRO_FORMAT_ARGB32, std::max(width_, 1),
                                                             std::max(height_, 1), stride);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        // errno is saved before any further call can overwrite it.
        int e = errno;
        cairo_surface_destroy(s);
        return foundation::Error::fileError(e, path, true);
    }
    cairo_status_t status = cairo_surface_write_to_png_stream(s, writeToFile, f);
    cairo_surface_destroy(s);
    // The file is closed whatever the write status, and a failed close also counts as a failure.
    int closed = std::fclose(f);
    // A partial file is removed. Write or close failures report EIO, and any other cairo status
    // reports EINVAL.
    if (status != CAIRO_STATUS_SUCCESS || closed != 0) {
        std::filesystem::remove(path);
        return foundation::Error::fileError(status == CAIRO_STATUS_WRITE_ERROR || closed ? EIO : EINVAL, path, true);
    }
    return nullptr;
}

std::optional<Bitmap> Bitmap::readPNG(const std::string& path) {
    // cairo returns an error surface rather than null for a missing or invalid file, so it is
    // checked and destroyed.
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    cairo_surface_t* argb = s;
    // Surfaces in other formats are painted onto a new ARGB32 surface, so the copy loop can always
    // read 32-bit premultiplied words.
    if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
        argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                          cairo_image_surface_get_height(s));
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    // Flush before touching the raw data so every pending drawing is in memory.
    cairo_surface_flush(argb);
    int w = cairo_image_surface_get_width(argb), h = cairo_image_surface_get_height(argb);
    int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    Bitmap bitmap(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bitmap.setPixel(x, y, reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride)[x]);
    // The converted surface is freed only when it is separate from the loaded one.
    if (argb != s) cairo_surface_destroy(argb);
    cairo_surface_destroy(s);
    return bitmap;
}

Bitmap Snapshot::capture(Window& window) {
    // The window size is rounded and kept to at least one pixel each way; for example, a 99.5 by
    // 0.2 frame gives a 100 by 1 bitmap.
    int w = std::max(1, int(std::lround(window.frame().width())));
    int h = std::max(1, int(std::lround(window.frame().height())));
    // Pending layout runs first so the painted views sit where their constraints put them.
    window.layoutIfNeeded();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    Renderer::paintWindow(window, cr);
    // The context is destroyed before the flush so the painting is finished before the pixels are
    // read.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    Bitmap bitmap(w, h);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bitmap.setPixel(x, y, reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride)[x]);
    cairo_surface_destroy(surface);
    return bitmap;
}

foundation::ErrorPtr Snapshot::writePNG(Window& window, const std::string& path) {
    return capture(window).writePNG(path);
}

std::optional<std::string> Snapshot::writeToSnapshotDirectory(Window& window, const std::string& prefix) {
    auto dir = foundation::ProcessInfo::environment("QEL_SNAPSHOT_DIR");
    // If the setting is unset or empty, nothing is created or written.
    if (!dir || dir->empty()) return std::nullopt;
    // One counter serves every window and prefix in the process. It is atomic so concurrent calls
    // get distinct numbers, and a failed write still uses up its number.
    static std::atomic<int> counter{0};
    std::error_code ec;
    // Errors here are ignored; if the directory is missing, the failure shows up as the PNG open
    // error.
    std::filesystem::create_directories(*dir, ec);
    // For example, dir "/tmp/s" with prefix "window" on the third call gives
    // "/tmp/s/window-3.png".
    std::string path = *dir + "/" + prefix + "-" + std::to_string(++counter) + ".png";
    if (auto error = writePNG(window, path)) {
        std::fprintf(stderr, "snapshot not written: %s\n", error->localizedDescription().c_str());
        return std::nullopt;
    }
    return path;
}

}  // namespace appkit
