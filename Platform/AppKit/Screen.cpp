/*
 * Supplies the screen list from one of three sources behind a single process-wide mutex. A
 * provider function is asked afresh on every call while no list is loaded; setScreens loads a list
 * directly; otherwise QEL_SCREEN is parsed once and cached. resetScreens drops the loaded list, so
 * the next call reloads it. mainScreen picks the screen holding the key window's centre, else the
 * first.
 */
#include "AppKit/Screen.h"
#include "AppKit/X11Backend.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <sstream>

#include "AppKit/Application.h"
#include "AppKit/Window.h"

namespace appkit {

QEL_REGISTER_CLASS(Screen, "NSObject");

namespace {

// visibleFrame subtracts this from the height, clamped at 0, keeping the origin.
constexpr double kMenuBarHeight = 25;

struct ScreenTable {
    std::mutex mutex;
    bool loaded = false;
    std::vector<ScreenPtr> screens;
    std::function<std::vector<Rect>()> provider;
};

ScreenTable& table() {
    static auto* t = new ScreenTable();
    return *t;
}

std::vector<ScreenPtr> make(const std::vector<Rect>& frames) {
    std::vector<ScreenPtr> result;
    for (const auto& f : frames) result.push_back(std::make_shared<Screen>(f));
    return result;
}

std::vector<ScreenPtr> fromEnvironment() {
    const char* value = std::getenv("QEL_SCREEN");
    std::string text = value ? value : "";
    // An unset or empty variable gives one 1440x900 screen at the origin, and so does a malformed
    // value, after a warning.
    if (text.empty()) return make({{0, 0, 1440, 900}});
    auto parsed = Screen::parseScreenSetting(text);
    if (!parsed) {
        std::fprintf(stderr, "QEL_SCREEN \"%s\" is not WxH[+X+Y][,...] or none; using 1440x900\n", text.c_str());
        return make({{0, 0, 1440, 900}});
    }
    return make(*parsed);
}

}  // namespace

std::optional<std::vector<Rect>> Screen::parseScreenSetting(const std::string& text) {
    // "none" means no screens at all; this differs from an empty list, which fails.
    if (text == "none") return std::vector<Rect>{};
    // Each comma-separated part is WxH with an optional +X+Y offset, e.g.
    // "1920x1080,1280x1024+1920+0" gives two frames side by side.
    static const std::regex one(R"(^\s*([0-9]+)x([0-9]+)(?:\+(-?[0-9]+)\+(-?[0-9]+))?\s*$)");
    std::vector<Rect> frames;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        std::smatch m;
        if (!std::regex_match(part, m, one)) return std::nullopt;
        // Digits only, but a number too long for a double is malformed too.
        auto number = [](const std::ssub_match& text) -> std::optional<double> {
            // A missing offset group counts as 0.
            if (!text.matched) return 0.0;
            double value = std::strtod(text.str().c_str(), nullptr);
            if (!std::isfinite(value) || std::fabs(value) > 1e9) return std::nullopt;
            return value;
        };
        auto w = number(m[1]), h = number(m[2]), x = number(m[3]), y = number(m[4]);
        // Width and height must be positive; offsets may be negative.
        if (!w || !h || !x || !y || *w <= 0 || *h <= 0) return std::nullopt;
        frames.push_back({*x, *y, *w, *h});
    }
    // An empty string yields no parts, so it fails.
    if (frames.empty()) return std::nullopt;
    return frames;
}

std::vector<ScreenPtr> Screen::screens() {
    X11Backend::connectIfDisplayed();
    // The provider is copied out and called without the lock held, and its result is never cached;
    // a loaded list takes precedence over it.
    std::function<std::vector<Rect>()> provider;
    {
        std::lock_guard lock(table().mutex);
        if (!table().loaded) provider = table().provider;
    }
    if (provider) return make(provider());
    std::lock_guard lock(table().mutex);
    if (!table().loaded) {
        table().screens = fromEnvironment();
        table().loaded = true;
    }
    return table().screens;
}

ScreenPtr Screen::mainScreen() {
    auto all = screens();
    if (all.empty()) return nullptr;
    if (auto key = Application::shared()->keyWindow()) {
        Point mid{key->frame().midX(), key->frame().midY()};
        for (const auto& s : all)
            if (pointInRect(mid, s->frame())) return s;
    }
    return all.front();
}

void Screen::setScreens(const std::vector<Rect>& frames) {
    std::lock_guard lock(table().mutex);
    table().screens = make(frames);
    table().loaded = true;
}

void Screen::setScreenProvider(std::function<std::vector<Rect>()> provider) {
    std::lock_guard lock(table().mutex);
    table().provider = std::move(provider);
}

void Screen::resetScreens() {
    std::lock_guard lock(table().mutex);
    table().loaded = false;
    table().screens.clear();
}

Rect Screen::visibleFrame() const {
    return {frame_.origin.x, frame_.origin.y, frame_.size.width, std::max(0.0, frame_.size.height - kMenuBarHeight)};
}

}  // namespace appkit
