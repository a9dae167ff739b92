#pragma once
// Moves a progress indicator from one value to another as the animation runs.

#include <memory>

#include "AppKit/Animation.h"
#include "AppKit/ProgressIndicator.h"

class ProgressIndicatorAnimation : public appkit::Animation {
    QEL_OBJECT_CLASS("ProgressIndicatorAnimation")
public:
    // Both values 0 and an indicator in no view, as the archive initialiser leaves them.
    ProgressIndicatorAnimation();

    std::shared_ptr<appkit::ProgressIndicator> indicator;
    double initialValue = 0;
    double newValue = 0;

    double currentProgress() const override { return appkit::Animation::currentProgress(); }
    void setCurrentProgress(double progress) override;
};
