/*
 * Builds constraints from items or from a small visual format, and installs or removes them on the
 * nearest common ancestor view. The layout pass first sorts constraints by priority. Then, in
 * three rounds, it reads each second item's current frame, collects edge and size values per view,
 * and hands them to place to become a frame. valueOf and place convert between top-down vertical
 * values and the parent's flipped or unflipped frame coordinates, so constraints never depend on
 * flipping.
 */
#include "AppKit/LayoutConstraint.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>

#include "AppKit/View.h"

namespace appkit {

QEL_REGISTER_CLASS(LayoutConstraint, "NSObject");

LayoutConstraintPtr LayoutConstraint::constraintWithItem(const ViewPtr& first, LayoutAttribute firstAttribute,
                                                         LayoutRelation relation, const ViewPtr& second,
                                                         LayoutAttribute secondAttribute, double multiplier,
                                                         double constant) {
    auto c = std::make_shared<LayoutConstraint>();
    c->first_ = first;
    c->second_ = second;
    c->firstAttribute_ = firstAttribute;
    // Without a second item the second attribute is forced to NotAnAttribute, so size constants
    // like "width == 40" never read another view.
    c->secondAttribute_ = second ? secondAttribute : LayoutAttribute::NotAnAttribute;
    c->relation_ = relation;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    return c;
}

std::vector<LayoutConstraintPtr> LayoutConstraint::constraintsWithVisualFormat(
    const std::string& format, const std::map<std::string, ViewPtr>& views) {
    // Matches "H:[name(==40)]" or "V:[name(==-2.5)]": group 1 is the axis, group 2 the view name,
    // group 3 the size.
    static const std::regex sized(R"(^([HV]):\[(\w+)\(==(-?[0-9.]+)\)\]$)");
    // Matches "H:|-8-[name]-12-|" or "V:|[name]|": group 1 is the axis, groups 2 and 4 are the
    // optional margins, group 3 the view name.
    static const std::regex pinned(R"(^([HV]):\|(?:-(-?[0-9.]+)-)?\[(\w+)\](?:-(-?[0-9.]+)-)?\|$)");
    std::smatch m;
    std::vector<LayoutConstraintPtr> result;
    auto view = [&](const std::string& name) -> ViewPtr {
        auto it = views.find(name);
        return it == views.end() ? nullptr : it->second;
    };
    if (std::regex_match(format, m, sized)) {
        auto v = view(m[2]);
        // An unknown view name yields an empty list rather than a partial one.
        if (!v) return {};
        auto attr = m[1] == "H" ? LayoutAttribute::Width : LayoutAttribute::Height;
        result.push_back(constraintWithItem(v, attr, LayoutRelation::Equal, nullptr, LayoutAttribute::NotAnAttribute, 1,
                                            std::stod(m[3])));
    } else if (std::regex_match(format, m, pinned)) {
        auto v = view(m[3]);
        if (!v) return {};
        auto parent = v->superview();
        // Pinning needs a superview to pin to, so a detached view yields nothing.
        if (!parent) return {};
        double before = m[2].matched ? std::stod(m[2]) : 0;
        double after = m[4].matched ? std::stod(m[4]) : 0;
        bool horizontal = m[1] == "H";
        auto start = horizontal ? LayoutAttribute::Leading : LayoutAttribute::Top;
        auto end = horizontal ? LayoutAttribute::Trailing : LayoutAttribute::Bottom;
        result.push_back(constraintWithItem(v, start, LayoutRelation::Equal, parent, start, 1, before));
        // The trailing or bottom margin is negated: with "-12-", child.trailing = parent.trailing
        // - 12.
        result.push_back(constraintWithItem(v, end, LayoutRelation::Equal, parent, end, 1, -after));
    }
    return result;
}

namespace {

// Walks up from a until b lies inside that ancestor. With no b, a itself holds the constraint;
// with no shared ancestor, there is none.
ViewPtr commonAncestor(const ViewPtr& a, const ViewPtr& b) {
    if (!b) return a;
    for (auto v = a; v; v = v->superview())
        if (b->isDescendantOf(*v)) return v;
    return nullptr;
}

}  // namespace

void LayoutConstraint::setActive(bool active) {
    // Active means a holder view is still alive, so a repeated call does nothing.
    if (active == isActive()) return;
    // Requires that the constraint is owned by a shared_ptr, as constraintWithItem arranges.
    auto self = std::static_pointer_cast<LayoutConstraint>(shared_from_this());
    if (!active) {
        if (auto h = holder_.lock()) h->removeConstraint(self);
        return;
    }
    // If the items share no ancestor, the constraint stays inactive.
    if (auto holder = commonAncestor(firstItem(), secondItem())) holder->addConstraint(self);
}

void LayoutConstraint::activateConstraints(const std::vector<LayoutConstraintPtr>& list) {
    for (const auto& c : list)
        if (c) c->setActive(true);
}

void LayoutConstraint::deactivateConstraints(const std::vector<LayoutConstraintPtr>& list) {
    for (const auto& c : list)
        if (c) c->setActive(false);
}

void LayoutConstraint::setConstant(double constant) {
    constant_ = constant;
    // Marks both the first item and its superview: an edge change moves the item within the
    // parent, and the parent's pass is what places it.
    if (auto f = firstItem()) {
        f->setNeedsLayout(true);
        if (auto p = f->superview()) p->setNeedsLayout(true);
    }
}

std::string LayoutConstraint::description() const {
    // The text is cut to fit 127 characters.
    char buf[128];
    std::snprintf(buf, sizeof buf, "<NSLayoutConstraint %s attr=%d const=%g>", identifier_.c_str(),
                  static_cast<int>(firstAttribute_), constant_);
    return buf;
}

std::optional<LayoutAttribute> layoutAttributeNamed(const std::string& name) {
    static const std::map<std::string, LayoutAttribute> names = {
        {"left", LayoutAttribute::Left},       {"right", LayoutAttribute::Right},
        {"top", LayoutAttribute::Top},         {"bottom", LayoutAttribute::Bottom},
        {"leading", LayoutAttribute::Leading}, {"trailing", LayoutAttribute::Trailing},
        {"width", LayoutAttribute::Width},     {"height", LayoutAttribute::Height},
        {"centerX", LayoutAttribute::CenterX}, {"centerY", LayoutAttribute::CenterY},
    };
    auto it = names.find(name);
    // Names are case-sensitive, so "Width" is unknown.
    if (it == names.end()) return std::nullopt;
    return it->second;
}

namespace detail {

namespace {

// Leading and trailing are treated as left and right, so "leading" and "left" write the same
// placement slot.
LayoutAttribute normalised(LayoutAttribute a) {
    if (a == LayoutAttribute::Leading) return LayoutAttribute::Left;
    if (a == LayoutAttribute::Trailing) return LayoutAttribute::Right;
    return a;
}

// An attribute of `item` in the space of `parent` (which may be the item itself). As on the
// platform, vertical attributes grow downwards from the parent's top whether or not it is flipped.
std::optional<double> valueOf(const View& item, LayoutAttribute attr, const View& parent) {
    // Only the parent itself or a direct child can be measured; any other view gives no value, and
    // its constraint is skipped.
    Rect r;
    if (&item == &parent) r = {0, 0, parent.frame().width(), parent.frame().height()};
    else if (item.superview().get() == &parent) r = item.frame();
    else return std::nullopt;
    // The parent's own bounds start at 0. For a child of an unflipped parent of height 100 with
    // frame y=10, height=20: maxY=30, so top = 100 - 30 = 70.
    double top = parent.isFlipped() || &item == &parent ? r.minY() : parent.frame().height() - r.maxY();
    switch (normalised(attr)) {
        case LayoutAttribute::Left: return r.minX();
        case LayoutAttribute::Right: return r.maxX();
        case LayoutAttribute::Top: return top;
        case LayoutAttribute::Bottom: return top + r.height();
        case LayoutAttribute::Width: return r.width();
        case LayoutAttribute::Height: return r.height();
        case LayoutAttribute::CenterX: return r.midX();
        case LayoutAttribute::CenterY: return top + r.height() / 2;
        default: return std::nullopt;
    }
}

// Values keyed by normalised attribute, in top-down coordinates for the vertical ones.
struct Placement {
    std::map<LayoutAttribute, double> values;
};

// Missing values fall back to the current frame. Width comes from width, else right - left; x
// comes from left, else right - w, else centerX - w/2. Example: left=10, right=110 gives w=100,
// x=10.
void place(View& view, const Placement& p) {
    auto get = [&](LayoutAttribute a) -> std::optional<double> {
        auto it = p.values.find(a);
        return it == p.values.end() ? std::nullopt : std::optional<double>(it->second);
    };
    Rect f = view.frame();
    auto parent = view.superview();
    auto left = get(LayoutAttribute::Left), right = get(LayoutAttribute::Right);
    auto width = get(LayoutAttribute::Width), centerX = get(LayoutAttribute::CenterX);
    double w = width ? *width : (left && right ? *right - *left : f.width());
    double x = left ? *left : right ? *right - w : centerX ? *centerX - w / 2 : f.minX();
    auto top = get(LayoutAttribute::Top), bottom = get(LayoutAttribute::Bottom);
    auto height = get(LayoutAttribute::Height), centerY = get(LayoutAttribute::CenterY);
    // A negative height, such as bottom above top, is clamped to 0.
    double h = std::max(0.0, height ? *height : (top && bottom ? *bottom - *top : f.height()));
    // A height alone keeps the top edge where it was: vertical layout runs from the top.
    double y = parent && !parent->isFlipped() ? f.maxY() - h : f.minY();
    if (parent && (top || bottom || centerY)) {
        double t = top ? *top : bottom ? *bottom - h : *centerY - h / 2;
        // Turns the top-down t back into frame y. In an unflipped parent of height 100, top=10 and
        // h=20 give y = 100 - 10 - 20 = 70.
        y = parent->isFlipped() ? t : parent->frame().height() - t - h;
    }
    // Only the width is clamped here; x was computed from the unclamped w.
    view.setFrame({x, y, std::max(0.0, w), h});
}

}  // namespace

void applyConstraints(const std::vector<LayoutConstraintPtr>& constraints) {
    // Ascending priority with a stable sort. Among equal priorities the input order is kept, and a
    // later constraint overwrites an earlier one for the same view and attribute.
    if (constraints.empty()) return;
    // Weaker constraints first, so that required ones win where both set the same attribute.
    std::vector<LayoutConstraintPtr> ordered(constraints);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
    // A few rounds, so that a view placed against a sibling sees the sibling's new frame.
    for (int round = 0; round < 3; ++round) {
        // Placements are rebuilt each round from the frames the previous round produced.
        std::map<View*, Placement> placements;
        std::vector<ViewPtr> keep;
        for (const auto& c : ordered) {
            auto first = c->firstItem();
            if (!first || c->firstAttribute() == LayoutAttribute::NotAnAttribute) continue;
            auto attr = normalised(c->firstAttribute());
            bool isSize = attr == LayoutAttribute::Width || attr == LayoutAttribute::Height;
            auto second = c->secondItem();
            // The case where the parent is the first item and its child the second. The equation
            // is inverted, so the child gets the value.
            if (second && !isSize && second->superview() == first) {
                // "parent.trailing = child.trailing + 10": solved for the child.
                auto v = valueOf(*first, c->firstAttribute(), *first);
                if (!v || c->multiplier() == 0) continue;
                auto childAttr = normalised(c->secondAttribute());
                // Parent width 200, "parent.trailing = child.trailing + 10": v = 200, so the
                // child's right = (200 - 10) / 1 = 190.
                placements[second.get()].values[childAttr] = (*v - c->constant()) / c->multiplier();
                keep.push_back(second);
                continue;
            }
            auto parent = first->superview();
            // Edges are measured in the parent's space, so they need a parent; sizes do not.
            if (!isSize && !parent) continue;
            double value = c->constant();
            if (second) {
                // With no parent, a size constraint can only read the view itself or its children,
                // for example "width = height".
                const View& space = parent ? *parent : *first;
                auto v = valueOf(*second, c->secondAttribute(), space);
                if (!v) continue;
                value += *v * c->multiplier();
            }
            // Inequalities are applied to sizes only, by clamping the current size. With ">= 50",
            // a width of 30 becomes 50 and a width of 80 stays 80. Edge constraints use their
            // value as an equality.
            if (isSize && c->relation() != LayoutRelation::Equal) {
                double current = attr == LayoutAttribute::Width ? first->frame().width() : first->frame().height();
                value = c->relation() == LayoutRelation::GreaterThanOrEqual ? std::max(current, value)
                                                                            : std::min(current, value);
            }
            placements[first.get()].values[attr] = value;
            keep.push_back(first);
        }
        // A view appears once per constraint in keep; each call places it from the same collected
        // values.
        for (const auto& v : keep) place(*v, placements[v.get()]);
    }
}

}  // namespace detail

}  // namespace appkit
