#pragma once

#include <string>

class QelTableRowView;

// Hears the row the user chose.
class QelTableRowViewDelegate {
public:
    virtual ~QelTableRowViewDelegate() = default;
    virtual void didClickButton(QelTableRowView& rowView, const std::string& identifier) = 0;
};
