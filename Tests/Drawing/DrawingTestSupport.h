#pragma once
// Windows painted off screen, and pixel checks that prove content is where it should be.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "../Support/HeadlessUI.h"
#include "../Support/TempRoot.h"
#include "AppKit/Alert.h"
#include "AppKit/Screen.h"
#include "AppKit/Snapshot.h"
#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"

class DrawingTest : public e2e::HeadlessUITest {
protected:
    void SetUp() override {
        headless_.set("QEL_HEADLESS", "1");
        HeadlessUITest::SetUp();
    }
    // Keeps a copy of the picture in the build tree, for a person to look at.
    void keep(const appkit::Bitmap& bitmap, const std::string& name) {
        auto artifacts = std::filesystem::path(QEL_BINARY_DIR) / "artifacts";
        std::filesystem::create_directories(artifacts);
        EXPECT_EQ(bitmap.writePNG((artifacts / (name + ".png")).string()), nullptr);
    }

private:
    e2e::ScopedEnvironment headless_;
    e2e::TempDir folder_{"qel-drawing"};

protected:
    std::filesystem::path dir = folder_.path;
};

// Rectangles here are in pixels, top-left based, as the bitmap is.
inline int countPixels(const appkit::Bitmap& b, int x0, int y0, int w, int h,
                       const std::function<bool(const appkit::RGBA&)>& match) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            if (match(b.pixel(x, y))) ++n;
    return n;
}

inline bool near(const appkit::RGBA& p, int r, int g, int bl, int tolerance = 12) {
    return p.a > 200 && std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
           std::abs(p.b - bl) <= tolerance;
}

// Text: pixels clearly darker than the (light) background they sit on.
inline bool dark(const appkit::RGBA& p) { return p.a > 200 && p.r + p.g + p.b < 3 * 150; }
