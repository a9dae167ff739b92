#pragma once
// Layout files: JSON files among the resources ("Layouts/<name>.json") that describe objects by
// class name, connect outlets and actions by name and hold constraints.
//
//   { "objects": [ { "class": "NSView", "id": "root", "outlet": "view", "frame": [0, 0, 360, 80],
//                    "subviews": [ { "class": "NSButton", "title": "Close",
//                                    "target": "$owner", "action": "handleCloseButton:" } ],
//                    "constraints": [ { "first": "root", "attribute": "width", "constant": 360,
//                                       "outlet": "widthConstraint" } ] } ],
//     "connections": [ { "from": "$owner", "outlet": "window", "to": "window" } ] }
//
// "outlet" on an object connects the owner's outlet of that name to it; "connections" on an
// object ({"delegate": "$owner"}) connects that object's own outlets. References are "$owner",
// "$self", "$superview" (constraints) or an object's "id". Fonts name their faces in order
// ("font": {"names": ["SFUIText-Medium", "DejaVuSans"], "size": 13}); the system font is the last
// fallback. Colours are "#RRGGBB[AA]", a name ("white", "clear") or [r, g, b, a] from 0 to 1.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "AppKit/Color.h"
#include "AppKit/Font.h"
#include "AppKit/Geometry.h"
#include "AppKit/Image.h"
#include "Foundation/Error.h"

namespace appkit {

class View;
class Control;

struct LoadedLayout {
    std::vector<foundation::ObjectPtr> topLevelObjects;
    std::map<std::string, foundation::ObjectPtr> objectsById;
};

// Loads the layout file `name` from the resources with `owner` as its owner. A missing file,
// malformed JSON or an unknown class is an error; an outlet or reference that does not fit is
// reported on standard error and skipped.
foundation::Result<LoadedLayout> loadLayout(const std::string& name, const foundation::ObjectPtr& owner);
foundation::Result<LoadedLayout> loadLayoutFromText(const std::string& text, const foundation::ObjectPtr& owner,
                                                    const std::string& name = "layout");
// The file a name loads from, when there is one.
std::optional<std::string> layoutPath(const std::string& name);
// The resources folder: the main bundle's (Bundle::mainResourcesPath).
std::string resourcesDirectory();

class LayoutContext {
public:
    LayoutContext(foundation::ObjectPtr owner, std::string name);

    const foundation::ObjectPtr& owner() const { return owner_; }
    // Makes the object an entry describes (and everything inside it); none after an error.
    foundation::ObjectPtr makeObject(const nlohmann::json& node);
    // Connected once every object of the file exists.
    void connect(const foundation::ObjectPtr& from, const std::string& outlet, const nlohmann::json& ref);
    void connectAction(const std::shared_ptr<Control>& control, const nlohmann::json* target,
                       const std::string& action);
    void addConstraints(const std::shared_ptr<View>& holder, const nlohmann::json& list);

    // Readers of an entry's attributes; none when absent or of the wrong kind (which is reported).
    std::optional<std::string> string(const nlohmann::json& node, const char* key);
    std::optional<double> number(const nlohmann::json& node, const char* key);
    std::optional<bool> boolean(const nlohmann::json& node, const char* key);
    std::optional<Rect> rect(const nlohmann::json& node, const char* key);
    ColorPtr color(const nlohmann::json& node, const char* key);
    FontPtr font(const nlohmann::json& node, const char* key);
    ImagePtr image(const nlohmann::json& node, const char* key);
    // The value under `key` when it is an object or an array.
    const nlohmann::json* child(const nlohmann::json& node, const char* key);
    // The value under `key`, of any kind.
    const nlohmann::json* value(const nlohmann::json& node, const char* key);

    void warn(const std::string& message);
    void fail(const std::string& message);
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    // Resolves every connection and constraint, then sends awakeFromNib.
    void finish();
    LoadedLayout& result() { return result_; }

private:
    foundation::ObjectPtr resolve(const nlohmann::json& ref, const foundation::ObjectPtr& self);

    foundation::ObjectPtr owner_;
    std::string name_;
    std::string error_;
    LoadedLayout result_;
    std::vector<foundation::ObjectPtr> made_;
    std::vector<std::function<void()>> constraintSteps_;  // before the connections, which may name them
    std::vector<std::function<void()>> deferred_;
};

}  // namespace appkit
