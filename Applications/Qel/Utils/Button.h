#pragma once
// The product's standard button: its kind sets its colours, border and shadow, and the look is
// recomputed whenever the kind, the title or the enabled state is assigned.

#include <memory>

#include "AppKit/ProgressIndicator.h"
#include "BaseButton.h"
#include "ButtonKind.h"

class Button : public BaseButton {
    QEL_OBJECT_CLASS("Button")
public:
    Button();
    explicit Button(const appkit::Rect& frame);

    ButtonKind kind() const { return kind_; }
    void setKind(ButtonKind kind);
    void apply(ButtonKind kind);

    // Declared for a progress display that nothing shows yet.
    bool hasProgress = false;
    appkit::ColorPtr progressIndicatorColor;
    const std::shared_ptr<appkit::ProgressIndicator>& progressIndicator();

    void setTitle(const std::string& title) override;
    void setEnabled(bool enabled) override;
    void commonInit() override;

    // The text colour a kind gives an enabled button.
    static appkit::ColorPtr textColorFor(ButtonKind kind);

private:
    void updateShadow();

    ButtonKind kind_ = ButtonKind::primary;
    std::shared_ptr<appkit::ProgressIndicator> progressIndicator_;
};
