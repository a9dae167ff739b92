/*
 * Finds a named picture file under the resources' Pictures directory and wraps it in an Image with
 * an empty size.
 */
#include "AppKit/Image.h"

#include <sys/stat.h>

#include "AppKit/LayoutLoader.h"

namespace appkit {

QEL_REGISTER_CLASS(Image, "NSObject");

ImagePtr Image::imageNamed(const std::string& name) {
    // Names containing a slash are refused. For "icon", "icon.png" is tried before a file named
    // exactly "icon".
    if (name.empty() || name.find('/') != std::string::npos) return nullptr;
    std::string base = resourcesDirectory() + "/Pictures/" + name;
    for (const auto& path : {base + ".png", base})
        if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return std::make_shared<Image>(name, path, Size{});
    return nullptr;
}

}  // namespace appkit
