#pragma once
// Images by name: a picture file among the resources ("Pictures/<name>.png").

#include <memory>
#include <optional>
#include <string>

#include "AppKit/Geometry.h"
#include "Foundation/Object.h"

namespace appkit {

class Image;
using ImagePtr = std::shared_ptr<Image>;

class Image : public foundation::Object {
    QEL_OBJECT_CLASS("NSImage")
public:
    Image() = default;
    Image(std::string name, std::optional<std::string> path, Size size)
        : name_(std::move(name)), path_(std::move(path)), size_(size) {}
    // None when no picture of that name is among the resources.
    static ImagePtr imageNamed(const std::string& name);

    const std::string& name() const { return name_; }
    const std::optional<std::string>& path() const { return path_; }
    Size size() const { return size_; }
    void setSize(Size s) { size_ = s; }

private:
    std::string name_;
    std::optional<std::string> path_;
    Size size_;
};

}  // namespace appkit
