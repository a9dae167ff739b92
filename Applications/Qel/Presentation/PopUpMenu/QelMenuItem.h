/*
 * Table model for a menu row. The table reads the cell class, height and selection through
 * IBaseCellModel. QelTableRowView::configure copies the title, colour, font and identifier onto
 * its label and itemIdentifier.
 */
#pragma once
// One row of the pop-up menu.

#include <string>

#include "AppKit/Color.h"
#include "AppKit/Font.h"
#include "ButtonKind.h"
#include "IBaseCellModel.h"

// An empty interface that sets menu items apart from other IBaseCellModel kinds.
class IQelMenuItem : public IBaseCellModel {};

class QelMenuItem : public IQelMenuItem {
public:
    QelMenuItem(std::string identifier, std::string title, ButtonKind kind, appkit::ColorPtr titleColor,
                bool isSelected, double cellHeight, bool shouldAddSeparator, appkit::FontPtr font)
        : identifier(std::move(identifier)),
          title(std::move(title)),
          kind(kind),
          titleColor(std::move(titleColor)),
          isSelected_(isSelected),
          cellHeight_(cellHeight),
          shouldAddSeparator(shouldAddSeparator),
          font(std::move(font)) {}

    std::string identifier;
    std::string title;
    ButtonKind kind;
    appkit::ColorPtr titleColor;

    BaseCellViewClass cellClass() const override;
    double cellHeight() const override { return cellHeight_; }
    bool isSelected() const override { return isSelected_; }
    void setSelected(bool selected) override { isSelected_ = selected; }

private:
    // Selection is the only state the interface can change; the height is fixed when the item is
    // built.
    bool isSelected_;
    double cellHeight_;

public:
    bool shouldAddSeparator;
    // None leaves the label's own font.
    appkit::FontPtr font;
};
