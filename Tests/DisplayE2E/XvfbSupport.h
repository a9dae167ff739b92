#pragma once
// A private X server for one test binary: Xvfb on a display number it picks itself, pointer
// clicks through xdotool, and pictures of the screen. Every wait polls with a generous deadline.

#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../Support/ChildProcess.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace xvfb {

using e2e::eventually;

inline std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

// Runs a program to its end (bounded by `seconds`); its exit status, or -1.
inline int run(const std::vector<std::string>& args, double seconds = 30) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Server {
public:
    // Starts Xvfb with a `width`x`height` screen; check started() before use.
    Server(int width, int height) {
        auto program = findProgram("Xvfb");
        if (!program) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // -displayfd: the server takes the first free display number and writes it on fd 3.
        std::vector<std::string> args = {*program, "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int spawned = ::posix_spawn(&pid_, program->c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return;
        }
        std::string number;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until && number.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[32];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, std::size_t(n));
        }
        ::close(fds[0]);
        if (number.empty() || number.find('\n') == std::string::npos) return;
        display_ = ":" + number.substr(0, number.find('\n'));
        eventually([&] { return (connection_ = XOpenDisplay(display_.c_str())) != nullptr; }, 30);
        if (!connection_) return;
        // The program's windows come and go while they are read here: a request about one that
        // has just gone fails (the call says so), instead of Xlib ending this process.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        // A grey desktop, so that what a window leaves uncovered is told apart from black paint.
        XSetWindowBackground(connection_, DefaultRootWindow(connection_), 0x808080);
        XClearWindow(connection_, DefaultRootWindow(connection_));
        XSync(connection_, False);
    }
    ~Server() {
        if (connection_) XCloseDisplay(connection_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }
    bool started() const { return connection_ != nullptr; }
    const std::string& display() const { return display_; }
    Display* connection() const { return connection_; }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // The mapped top-level windows, bottom to top, read from the server.
    std::vector<std::pair<::Window, Geometry>> mappedWindows() const {
        std::vector<std::pair<::Window, Geometry>> result;
        ::Window root = DefaultRootWindow(connection_), parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(connection_, root, &root, &parent, &children, &count)) return result;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(connection_, children[i], &a) && a.map_state == IsViewable)
                result.push_back({children[i], {a.x, a.y, a.width, a.height}});
        }
        if (children) XFree(children);
        return result;
    }
    std::optional<Geometry> mappedWindowOfSize(int width, int height) const {
        for (const auto& [w, g] : mappedWindows())
            if (g.width == width && g.height == height) return g;
        return std::nullopt;
    }
    // Presses and releases the left button at a screen point, as a user would. (No --sync: it
    // waits for the pointer to move, forever when it is already there; the server takes the
    // move and the click in order anyway.)
    bool click(int x, int y) const {
        return run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}) == 0;
    }
    // The pixel at a screen point as 0xRRGGBB.
    unsigned long pixel(int x, int y) const {
        XImage* image = XGetImage(connection_, DefaultRootWindow(connection_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }
    // A PNG of the whole screen.
    bool writeScreenPNG(const std::string& path) const {
        int screen = DefaultScreen(connection_);
        int w = DisplayWidth(connection_, screen), h = DisplayHeight(connection_, screen);
        XImage* image =
            XGetImage(connection_, DefaultRootWindow(connection_), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!image) return false;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        unsigned char* data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride)[x] =
                    std::uint32_t(XGetPixel(image, x, y) & 0xFFFFFF);
        cairo_surface_mark_dirty(s);
        XDestroyImage(image);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        return ok;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
    Display* connection_ = nullptr;
};

inline bool near(unsigned long rgb, int r, int g, int b, int tolerance = 16) {
    return std::abs(int((rgb >> 16) & 0xff) - r) <= tolerance && std::abs(int((rgb >> 8) & 0xff) - g) <= tolerance &&
           std::abs(int(rgb & 0xff) - b) <= tolerance;
}

}  // namespace xvfb
