/*
 * Loads a layout JSON file from the resources, builds each listed object through the class
 * registry, and wires the objects together. While objects are built, LayoutContext only queues
 * constraint steps and deferred outlet, connection and action steps; finish runs them once every
 * object and id exists, so references may point forward in the file. finish runs constraint steps
 * first, then deferred steps, then awakeFromNib on each made object in creation order and finally
 * on the owner. A build failure ends the load, and finish is not run. Bad values only print a
 * warning to stderr and are skipped.
 */
#include "AppKit/LayoutLoader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "AppKit/Bindings.h"
#include "AppKit/Control.h"
#include "AppKit/LayoutConstraint.h"
#include "AppKit/Responder.h"
#include "AppKit/View.h"
#include "Foundation/Bundle.h"

using nlohmann::json;

namespace appkit {

namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    // Only regular files count; directories and missing paths give false.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

foundation::ErrorPtr layoutError(std::int64_t code, const std::string& text) {
    auto info = foundation::MutableDictionary::make();
    info->setObject(foundation::str(text), std::string(foundation::kLocalizedDescriptionKey));
    // The message becomes the error's localized description, so callers can show it as is.
    return foundation::Error::make(std::string(foundation::kCocoaErrorDomain), code, info);
}

}  // namespace

std::string resourcesDirectory() { return foundation::Bundle::mainResourcesPath(); }

std::optional<std::string> layoutPath(const std::string& name) {
    // A name is a file name, never a path.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    std::string base = resourcesDirectory();
    // The Layouts subdirectory wins over the resources root: "Main" tries ".../Layouts/Main.json",
    // then ".../Main.json".
    for (const auto& candidate : {base + "/Layouts/" + name + ".json", base + "/" + name + ".json"})
        if (isFile(candidate)) return candidate;
    return std::nullopt;
}

foundation::Result<LoadedLayout> loadLayout(const std::string& name, const foundation::ObjectPtr& owner) {
    auto path = layoutPath(name);
    if (!path)
        return layoutError(foundation::CocoaError::FileReadNoSuchFile,
                           "Could not find the layout file \"" + name + "\" in " + resourcesDirectory());
    std::ifstream in(*path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A read that stops at end of file is accepted; any other stream error reports the file as
    // unreadable.
    if (!in.good() && !in.eof())
        return layoutError(foundation::CocoaError::FileReadUnknown, "Could not read the layout file " + *path);
    return loadLayoutFromText(text.str(), owner, name);
}

foundation::Result<LoadedLayout> loadLayoutFromText(const std::string& text, const foundation::ObjectPtr& owner,
                                                    const std::string& name) {
    // Parsing with exceptions off turns invalid JSON into a discarded value instead of throwing.
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return layoutError(foundation::CocoaError::FileReadCorruptFile,
                           "The layout file \"" + name + "\" is not a JSON object");
    LayoutContext context(owner, name);
    auto objects = document.find("objects");
    if (objects == document.end() || !objects->is_array())
        return layoutError(foundation::CocoaError::FileReadCorruptFile,
                           "The layout file \"" + name + "\" has no \"objects\" list");
    // Objects are built in file order. Each result is non-null here, because makeObject returns
    // null only after a failure, which returns just below.
    for (const auto& node : *objects) {
        auto obj = context.makeObject(node);
        // On failure nothing is wired and no awakeFromNib is sent; the queued steps are dropped
        // with the context.
        if (context.failed()) return layoutError(foundation::CocoaError::FileReadCorruptFile, context.error());
        context.result().topLevelObjects.push_back(obj);
    }
    // A malformed top-level "connections" entry is skipped with a warning, and the other entries
    // still load. A missing "from" means the owner.
    if (auto connections = document.find("connections"); connections != document.end()) {
        if (!connections->is_array()) {
            context.warn("\"connections\" is not a list");
        } else {
            for (const auto& c : *connections) {
                if (!c.is_object() || !c.contains("outlet") || !c["outlet"].is_string() || !c.contains("to")) {
                    context.warn("a connection needs \"outlet\" and \"to\"");
                    continue;
                }
                json from = c.contains("from") ? c["from"] : json("$owner");
                json to = c["to"];
                std::string outlet = c["outlet"].get<std::string>();
                // The source may be any object of the file; resolved with the rest.
                context.connect(nullptr, outlet, json{{"from", from}, {"to", to}});
            }
        }
    }
    // Must run before the result is returned: outlets, targets and constraints are only set here.
    context.finish();
    return std::move(context.result());
}

LayoutContext::LayoutContext(foundation::ObjectPtr owner, std::string name)
    : owner_(std::move(owner)), name_(std::move(name)) {}

void LayoutContext::warn(const std::string& message) {
    // Warnings print immediately and never stop the load.
    std::fprintf(stderr, "layout \"%s\": %s\n", name_.c_str(), message.c_str());
}

void LayoutContext::fail(const std::string& message) {
    // Only the first failure message is kept; later ones are dropped.
    if (error_.empty()) error_ = "layout \"" + name_ + "\": " + message;
}

foundation::ObjectPtr LayoutContext::makeObject(const json& node) {
    // After a failure, later nodes are not built.
    if (failed()) return nullptr;
    if (!node.is_object() || !node.contains("class") || !node["class"].is_string()) {
        fail("an object without a \"class\"");
        return nullptr;
    }
    std::string className = node["class"].get<std::string>();
    auto obj = foundation::ClassRegistry::shared().make(className);
    // A class name unknown to the registry fails the whole load.
    if (!obj) {
        fail("unknown class \"" + className + "\"");
        return nullptr;
    }
    // Creation order, used for awakeFromNib.
    made_.push_back(obj);
    if (auto id = string(node, "id")) {
        // A duplicate id warns, and the later object takes the id.
        if (result_.objectsById.count(*id)) warn("id \"" + *id + "\" is used twice");
        result_.objectsById[*id] = obj;
    }
    // Objects that are not Responders are created and indexed by id but get no per-class
    // configuration. Configuration may build nested objects through this context and may fail.
    if (auto* responder = dynamic_cast<Responder*>(obj.get())) responder->configureFromLayout(node, *this);
    if (failed()) return nullptr;
    if (auto outlet = string(node, "outlet")) {
        std::string name = *outlet;
        // Setting the owner's outlet waits for finish, after the owner's other objects exist. With
        // no owner it only warns.
        deferred_.push_back([this, obj, name] {
            if (!owner_) return warn("no owner for the outlet \"" + name + "\"");
            if (!Bindings::shared().setOutlet(*owner_, name, obj))
                warn(std::string(owner_->className()) + " has no outlet \"" + name + "\" for " +
                     std::string(obj->className()));
        });
    }
    if (const json* connections = child(node, "connections")) {
        if (!connections->is_object()) warn("\"connections\" of an object maps outlets to references");
        else
            for (auto it = connections->begin(); it != connections->end(); ++it) connect(obj, it.key(), it.value());
    }
    return obj;
}

foundation::ObjectPtr LayoutContext::resolve(const json& ref, const foundation::ObjectPtr& self) {
    // A null reference quietly gives null, so a connection can set an outlet to null on purpose.
    if (ref.is_null()) return nullptr;
    if (!ref.is_string()) {
        warn("a reference is not a text");
        return nullptr;
    }
    std::string name = ref.get<std::string>();
    if (name == "$owner") return owner_;
    if (name == "$self") return self;
    // Ids registered by constraint steps can be found too, because those steps run before the
    // deferred ones.
    auto it = result_.objectsById.find(name);
    if (it == result_.objectsById.end()) {
        warn("no object with id \"" + name + "\"");
        return nullptr;
    }
    return it->second;
}

void LayoutContext::connect(const foundation::ObjectPtr& from, const std::string& outlet, const json& ref) {
    // The reference is copied because the step runs in finish, after the caller's JSON may be
    // gone.
    json copy = ref;
    deferred_.push_back([this, from, outlet, copy] {
        foundation::ObjectPtr source = from;
        json target = copy;
        // A null source means ref is a {"from", "to"} pair from the top-level list, whose source
        // is resolved here.
        if (!source && copy.is_object()) {
            source = resolve(copy["from"], nullptr);
            target = copy["to"];
        }
        // An unresolved source has already warned in resolve, so it is skipped without a second
        // message.
        if (!source) return;
        auto value = resolve(target, source);
        // A named target that cannot be found leaves the outlet unchanged, while an explicit null
        // target sets it to null.
        if (!value && !target.is_null()) return;
        if (!Bindings::shared().setOutlet(*source, outlet, value))
            warn(std::string(source->className()) + " has no outlet \"" + outlet + "\"" +
                 (value ? " for " + std::string(value->className()) : ""));
    });
}

void LayoutContext::connectAction(const std::shared_ptr<Control>& control, const json* target,
                                  const std::string& action) {
    // With no target given, the action goes to the owner; "$self" targets the control itself.
    json ref = target ? *target : json("$owner");
    // The action name is set at once; only the target waits for finish.
    control->setAction(action);
    deferred_.push_back([this, control, ref, action] {
        auto t = resolve(ref, control);
        if (!t) return;
        control->setTarget(t);
        // The target is kept even when it has no such action; the mismatch only warns.
        if (!Bindings::shared().respondsToAction(*t, action))
            warn(std::string(t->className()) + " has no action \"" + action + "\"");
    });
}

void LayoutContext::addConstraints(const std::shared_ptr<View>& holder, const json& list) {
    if (!list.is_array()) return warn("\"constraints\" is not a list");
    for (const auto& c : list) {
        if (!c.is_object()) {
            warn("a constraint is not an object");
            continue;
        }
        // The slot is shared by the constraint step and the outlet step. If building the
        // constraint warns and stops, the slot stays null and the outlet is skipped.
        auto slot = std::make_shared<LayoutConstraintPtr>();
        json node = c;
        constraintSteps_.push_back([this, holder, slot, node] {
            auto item = [&](const char* key) -> ViewPtr {
                const json& ref = node[key];
                if (ref.is_string() && ref.get<std::string>() == "$superview") return nullptr;
                // "$self" is the holder. A reference to an object that is not a view gives null.
                return std::dynamic_pointer_cast<View>(resolve(ref, holder));
            };
            // Without "first", the holder view itself is the first item.
            ViewPtr first = node.contains("first") ? item("first") : holder;
            if (!first) return warn("a constraint without a first view");
            ViewPtr second;
            if (node.contains("second")) {
                const json& ref = node["second"];
                second =
                    ref.is_string() && ref.get<std::string>() == "$superview" ? first->superview() : item("second");
                if (!second) return warn("a constraint's second view is missing");
            }
            auto attrName = string(node, "attribute").value_or("");
            auto attr = layoutAttributeNamed(attrName);
            if (!attr) return warn("unknown constraint attribute \"" + attrName + "\"");
            // The second attribute defaults to the first attribute's name: {"attribute": "width",
            // "second": "b"} means width == b.width.
            auto secondAttr = layoutAttributeNamed(string(node, "secondAttribute").value_or(attrName));
            auto relationName = string(node, "relation").value_or("==");
            // Any relation text other than ">=" or "<=" means equal.
            auto relation = relationName == ">="   ? LayoutRelation::GreaterThanOrEqual
                            : relationName == "<=" ? LayoutRelation::LessThanOrEqual
                                                   : LayoutRelation::Equal;
            auto constraint = LayoutConstraint::constraintWithItem(
                first, *attr, relation, second, secondAttr.value_or(LayoutAttribute::NotAnAttribute),
                number(node, "multiplier").value_or(1), number(node, "constant").value_or(0));
            // The default priority is 1000, the same as a constraint built in code.
            constraint->setPriority(number(node, "priority").value_or(1000));
            if (auto id = string(node, "id")) {
                constraint->setIdentifier(*id);
                // The constraint joins objectsById, so deferred connections can reference it by
                // id.
                result_.objectsById[*id] = constraint;
            }
            // Installed on the holder view as written, not on a computed common ancestor.
            holder->addConstraint(constraint);
            *slot = constraint;
        });
        if (auto outlet = string(c, "outlet")) {
            std::string name = *outlet;
            deferred_.push_back([this, slot, name] {
                if (*slot && owner_ && !Bindings::shared().setOutlet(*owner_, name, *slot))
                    warn(std::string(owner_->className()) + " has no outlet \"" + name + "\"");
            });
        }
    }
}

std::optional<std::string> LayoutContext::string(const json& node, const char* key) {
    auto it = node.find(key);
    // A missing or null key gives none quietly; only a value of the wrong type warns.
    if (it == node.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        warn(std::string("\"") + key + "\" is not a text");
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<double> LayoutContext::number(const json& node, const char* key) {
    auto it = node.find(key);
    if (it == node.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) {
        warn(std::string("\"") + key + "\" is not a number");
        return std::nullopt;
    }
    return it->get<double>();
}

std::optional<bool> LayoutContext::boolean(const json& node, const char* key) {
    auto it = node.find(key);
    if (it == node.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) {
        warn(std::string("\"") + key + "\" is not true or false");
        return std::nullopt;
    }
    return it->get<bool>();
}

std::optional<Rect> LayoutContext::rect(const json& node, const char* key) {
    auto it = node.find(key);
    // Unlike the other readers, a null value here warns instead of being quietly ignored.
    if (it == node.end()) return std::nullopt;
    if (!it->is_array() || it->size() != 4 ||
        !std::all_of(it->begin(), it->end(), [](const json& v) { return v.is_number(); })) {
        warn(std::string("\"") + key + "\" is not [x, y, width, height]");
        return std::nullopt;
    }
    const json& a = *it;
    return Rect{a[0].get<double>(), a[1].get<double>(), a[2].get<double>(), a[3].get<double>()};
}

ColorPtr LayoutContext::color(const json& node, const char* key) {
    auto it = node.find(key);
    if (it == node.end() || it->is_null()) return nullptr;
    if (it->is_string()) {
        // An unknown colour name falls through to the warning below.
        if (auto c = Color::colorNamed(it->get<std::string>())) return c;
    } else if (it->is_array() && (it->size() == 3 || it->size() == 4) &&
               std::all_of(it->begin(), it->end(), [](const json& v) { return v.is_number(); })) {
        const json& a = *it;
        return Color::colorWithRGBA(a[0].get<double>(), a[1].get<double>(), a[2].get<double>(),
                                    a.size() == 4 ? a[3].get<double>() : 1.0);
    }
    warn(std::string("\"") + key + "\" is not a colour");
    return nullptr;
}

FontPtr LayoutContext::font(const json& node, const char* key) {
    auto it = node.find(key);
    if (it == node.end() || it->is_null()) return nullptr;
    if (!it->is_object()) {
        warn(std::string("\"") + key + "\" is not {\"names\": [...], \"size\": n}");
        return nullptr;
    }
    // The size defaults to 13. "name" is tried before each entry of "names", and the first font
    // that exists wins. {"names": ["A", "B"], "size": 15} tries A, then B, at 15.
    double size = number(*it, "size").value_or(13);
    std::vector<std::string> names;
    if (auto name = string(*it, "name")) names.push_back(*name);
    if (auto list = it->find("names"); list != it->end() && list->is_array())
        for (const auto& n : *list)
            if (n.is_string()) names.push_back(n.get<std::string>());
    bool bold = boolean(*it, "bold").value_or(false);
    for (const auto& n : names)
        if (auto f = Font::fontWithName(n, size)) return f;
    // When no named font exists, the system font of that size is used, bold only if "bold" is
    // true.
    return bold ? Font::boldSystemFontOfSize(size) : Font::systemFontOfSize(size);
}

ImagePtr LayoutContext::image(const json& node, const char* key) {
    auto name = string(node, key);
    // A missing key gives no image and no warning.
    if (!name) return nullptr;
    auto img = Image::imageNamed(*name);
    if (!img) warn("no picture named \"" + *name + "\"");
    return img;
}

const json* LayoutContext::child(const json& node, const char* key) {
    auto it = node.find(key);
    // Returns only object or array values, so a scalar under the key reads as absent.
    if (it == node.end() || !(it->is_object() || it->is_array())) return nullptr;
    return &*it;
}

const json* LayoutContext::value(const json& node, const char* key) {
    auto it = node.find(key);
    // Returns any value, including null.
    return it == node.end() ? nullptr : &*it;
}

void LayoutContext::finish() {
    // Constraint steps run first, so constraint ids and outlet slots are filled before connections
    // and outlets read them.
    for (auto& step : constraintSteps_) step();
    constraintSteps_.clear();
    for (auto& step : deferred_) step();
    deferred_.clear();
    // awakeFromNib comes only after every outlet, target and constraint is set. Made objects go in
    // creation order, and the owner goes last.
    for (const auto& obj : made_)
        if (auto* r = dynamic_cast<Responder*>(obj.get())) r->awakeFromNib();
    if (auto* r = dynamic_cast<Responder*>(owner_.get())) r->awakeFromNib();
}

}  // namespace appkit
