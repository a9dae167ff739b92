// The views' fonts, "SFUIText-Semibold" and "SFUIText-Medium", are not on a Linux system. For
// these tests fontconfig is given a configuration, before anything asks it for a font, that adds
// copies of DejaVu faces under those names, so the code paths that use the fonts run.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const char* const kFaces[][2] = {
    {"SFUIText-Semibold", "DejaVuSans-Bold.ttf"},
    {"SFUIText-Medium", "DejaVuSans.ttf"},
};

std::string& fontRoot() {
    static std::string root;
    return root;
}

std::string sourceFace(const std::string& file) {
    for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu", "/usr/share/fonts/TTF"})
        if (fs::exists(fs::path(dir) / file)) return (fs::path(dir) / file).string();
    return {};
}

const bool kInstalled = [] {
    char tmpl[] = "/tmp/qel-fonts-XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    fontRoot() = tmpl;
    const fs::path fonts = fs::path(tmpl) / "fonts";
    fs::create_directories(fonts);
    std::ofstream conf(fs::path(tmpl) / "fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
         << "  <cachedir>" << tmpl << "/cache</cachedir>\n"
         << "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
         << "  <dir>" << fonts.string() << "</dir>\n";
    for (const auto& [name, file] : kFaces) {
        const std::string source = sourceFace(file);
        if (source.empty()) continue;
        const fs::path copy = fonts / (std::string(name) + ".ttf");
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        conf << "  <match target=\"scan\">\n"
             << "    <test name=\"file\"><string>" << copy.string() << "</string></test>\n"
             << "    <edit name=\"postscriptname\" mode=\"assign\"><string>" << name << "</string></edit>\n"
             << "    <edit name=\"family\" mode=\"assign\"><string>Test " << name << "</string></edit>\n"
             << "  </match>\n";
    }
    conf << "</fontconfig>\n";
    conf.close();
    ::setenv("FONTCONFIG_FILE", (fs::path(tmpl) / "fonts.conf").c_str(), 1);
    // Also when the program only lists its tests.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(fontRoot(), ignored);
    });
    return true;
}();

}  // namespace
