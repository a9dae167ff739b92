// The pictures the layouts name are in the resources, and the banners' picture frames have one.

#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "AppKit/Image.h"
#include "AppKit/LayoutLoader.h"

namespace {

// Every "image" named anywhere in a layout file, by the id of the view that names it.
std::map<std::string, std::string> picturesOf(const std::string& layout) {
    std::ifstream in(appkit::resourcesDirectory() + "/Layouts/" + layout + ".json");
    auto root = nlohmann::json::parse(in, nullptr, false);
    std::map<std::string, std::string> found;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
        if (node.is_object() && node.contains("image") && node["image"].is_string())
            found[node.value("id", "")] = node["image"].get<std::string>();
        if (node.is_object() || node.is_array())
            for (const auto& child : node) walk(child);
    };
    walk(root);
    return found;
}

TEST(Pictures, BannersShowAPictureOfTheirOwnThatIsInTheResources) {
    // The picture frames of the banner, the discount banner and its countdown.
    struct Case {
        const char* layout;
        const char* view;
        int points;  // the frame's side
    } cases[] = {{"NotificationView", "icon", 40},
                 {"QelDiscountNotificationViewController", "icon", 40},
                 {"QelDiscountViewController", "timerImage", 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        auto pictures = picturesOf(c.layout);
        ASSERT_TRUE(pictures.count(c.view)) << "the frame \"" << c.view << "\" names a picture";
        for (const auto& [view, name] : pictures) {
            auto image = appkit::Image::imageNamed(name);
            ASSERT_TRUE(image && image->path()) << name << " is in " << appkit::resourcesDirectory() << "/Pictures";
            cairo_surface_t* png = cairo_image_surface_create_from_png(image->path()->c_str());
            EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS) << *image->path();
            // At least as many pixels as the frame has points: pictures are drawn smaller, never larger.
            if (view == c.view) {
                EXPECT_GE(cairo_image_surface_get_width(png), c.points) << name;
                EXPECT_GE(cairo_image_surface_get_height(png), c.points) << name;
            }
            cairo_surface_destroy(png);
        }
    }
}

}  // namespace
