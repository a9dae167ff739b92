#pragma once
// Layout constraints: "first.attribute = second.attribute * multiplier + constant". Code reads and
// writes their constants; a layout pass places the views they name. The pass is a direct one,
// not a general solver: each constraint sets one edge or size of its first item, in order.

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "AppKit/Responder.h"

namespace appkit {

class View;
class LayoutConstraint;
using ViewPtr = std::shared_ptr<View>;
using LayoutConstraintPtr = std::shared_ptr<LayoutConstraint>;

enum class LayoutAttribute {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
};

enum class LayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

class LayoutConstraint : public Responder {
    QEL_OBJECT_CLASS("NSLayoutConstraint")
public:
    LayoutConstraint() = default;
    static LayoutConstraintPtr constraintWithItem(const ViewPtr& first, LayoutAttribute firstAttribute,
                                                  LayoutRelation relation, const ViewPtr& second,
                                                  LayoutAttribute secondAttribute, double multiplier, double constant);
    // The visual formats the product uses: "V:[view(==40.0)]", "H:[view(==N)]",
    // "H:|-0-[view]-0-|" and "V:|-0-[view]-0-|" (any margins). Empty for any other format.
    static std::vector<LayoutConstraintPtr> constraintsWithVisualFormat(const std::string& format,
                                                                        const std::map<std::string, ViewPtr>& views);
    // Installs each constraint on the closest common ancestor of its items.
    static void activateConstraints(const std::vector<LayoutConstraintPtr>& constraints);
    static void deactivateConstraints(const std::vector<LayoutConstraintPtr>& constraints);

    ViewPtr firstItem() const { return first_.lock(); }
    ViewPtr secondItem() const { return second_.lock(); }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    LayoutRelation relation() const { return relation_; }
    double multiplier() const { return multiplier_; }
    double constant() const { return constant_; }
    // Marks the views it places as needing layout.
    void setConstant(double constant);
    double priority() const { return priority_; }
    void setPriority(double p) { priority_ = p; }
    bool isActive() const { return !holder_.expired(); }
    void setActive(bool active);
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string id) { identifier_ = std::move(id); }

    std::string description() const override;

private:
    friend class View;
    void setHolder(const ViewPtr& holder) { holder_ = holder; }

    std::weak_ptr<View> first_;
    std::weak_ptr<View> second_;
    std::weak_ptr<View> holder_;
    LayoutAttribute firstAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutAttribute secondAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutRelation relation_ = LayoutRelation::Equal;
    double multiplier_ = 1;
    double constant_ = 0;
    double priority_ = 1000;
    std::string identifier_;
};

// Names as layout files write them: "width", "leading", ...
std::optional<LayoutAttribute> layoutAttributeNamed(const std::string& name);

namespace detail {
void applyConstraints(const std::vector<LayoutConstraintPtr>& constraints);
}

}  // namespace appkit
