/*
 * Holds a progress value with its range and an indeterminate flag; only a change of value asks for
 * a repaint.
 */
#pragma once
// A progress bar: a value between a minimum and a maximum.

#include "AppKit/View.h"

namespace appkit {

class ProgressIndicator : public View {
    QEL_OBJECT_CLASS("NSProgressIndicator")
public:
    using View::View;
    double doubleValue() const { return value_; }
    void setDoubleValue(double v) {
        // Stored as given, with no clamping into minValue..maxValue.
        value_ = v;
        setNeedsDisplay(true);
    }
    double minValue() const { return min_; }
    void setMinValue(double v) { min_ = v; }
    double maxValue() const { return max_; }
    void setMaxValue(double v) { max_ = v; }
    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool f) { indeterminate_ = f; }

private:
    double value_ = 0;
    double min_ = 0;
    double max_ = 100;
    // A new indicator starts indeterminate, over 0 to 100.
    bool indeterminate_ = true;
};

}  // namespace appkit
