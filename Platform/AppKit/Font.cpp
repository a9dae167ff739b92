/*
 * Finds font faces by name through fontconfig and builds Font objects from the name asked for and
 * the family found. Lookups go through one cache behind a mutex, so each name is put to fontconfig
 * only once per process, misses included. The system fonts try two named faces and then a generic
 * family, so they never return null.
 */
#include "AppKit/Font.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

namespace appkit {

QEL_REGISTER_CLASS(Font, "NSObject");

namespace {

// Asks fontconfig for a face whose PostScript name or family is exactly `name`; returns its family.
std::optional<std::string> lookUpFamily(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<std::string>> cache;
    // The lock is held during the fontconfig query, so concurrent first lookups run one after
    // another.
    std::lock_guard lock(mutex);
    if (auto it = cache.find(name); it != cache.end()) return it->second;

    std::optional<std::string> family;
    if (FcInit()) {
        // The PostScript name is tried first; the family property is tried only when that found
        // nothing.
        for (const char* property : {FC_POSTSCRIPT_NAME, FC_FAMILY}) {
            FcPattern* pattern = FcPatternCreate();
            FcPatternAddString(pattern, property, reinterpret_cast<const FcChar8*>(name.c_str()));
            FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
            // A null configuration makes fontconfig list from its current configuration; each
            // listed face carries only the family, the one property requested.
            FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
            if (fonts && fonts->nfont > 0) {
                FcChar8* value = nullptr;
                // The family of the first listed face is taken.
                if (FcPatternGetString(fonts->fonts[0], FC_FAMILY, 0, &value) == FcResultMatch && value)
                    family = reinterpret_cast<const char*>(value);
            }
            if (fonts) FcFontSetDestroy(fonts);
            FcObjectSetDestroy(objects);
            FcPatternDestroy(pattern);
            if (family) break;
        }
    }
    // A miss, including a failed FcInit, is cached as none and never retried.
    cache[name] = family;
    return family;
}

}  // namespace

FontPtr Font::fontWithName(const std::string& name, double size) {
    // An empty name returns null before any lookup.
    if (name.empty()) return nullptr;
    auto family = lookUpFamily(name);
    if (!family) return nullptr;
    // The requested name is kept as fontName; the family is the one fontconfig reported.
    return std::make_shared<Font>(name, *family, size);
}

FontPtr Font::fontWithNames(const std::vector<std::string>& names, double size) {
    for (const auto& n : names)
        if (auto f = fontWithName(n, size)) return f;
    // An empty list, or one whose names all have no face, gives the system font.
    return systemFontOfSize(size);
}

FontPtr Font::systemFontOfSize(double size) {
    if (auto f = fontWithName("DejaVuSans", size)) return f;
    if (auto f = fontWithName("LiberationSans", size)) return f;
    return std::make_shared<Font>("Sans", "Sans", size);  // pango's generic family
}

FontPtr Font::boldSystemFontOfSize(double size) {
    if (auto f = fontWithName("DejaVuSans-Bold", size)) return f;
    if (auto f = fontWithName("LiberationSans-Bold", size)) return f;
    return std::make_shared<Font>("Sans Bold", "Sans", size);
}

bool Font::isEqual(const Object& other) const {
    auto* f = dynamic_cast<const Font*>(&other);
    // Family is not compared; hash() uses the name alone, so equal fonts always hash alike.
    return f && f->name_ == name_ && f->pointSize_ == pointSize_;
}

std::string Font::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %gpt", pointSize_);
    return "\"" + name_ + "\"" + buf;
}

}  // namespace appkit

// fontconfig, pango and glib keep process-wide caches that they never free; the leak checker of
// sanitised builds is told so here, once, for every program that links the toolkit.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    // One "leak:" pattern per line, each naming a library whose allocations the leak checker
    // should not report.
    return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangocairo-1.0.so\nleak:libglib-2.0.so\nleak:libcairo."
           "so\n";
}
