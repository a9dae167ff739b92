/*
 * Builds the on-screen window for an alert. It is a fixed 420×150 titled window placed on the main
 * screen, with a bold one-line message at the top, the informative text below it, and the alert's
 * own Button objects laid out right to left along the bottom. The buttons keep the target and
 * action that Alert gave them, so a click reaches the alert directly. This code only sets their
 * frames, key equivalents and the first button's look.
 */
#include "AppKit/AlertWindow.h"

#include <algorithm>

#include "AppKit/Alert.h"
#include "AppKit/Button.h"
#include "AppKit/Control.h"
#include "AppKit/Font.h"
#include "AppKit/Screen.h"
#include "AppKit/View.h"
#include "AppKit/Window.h"

namespace appkit {

namespace {
constexpr double kWidth = 420, kHeight = 150, kMargin = 20, kButtonWidth = 96, kButtonHeight = 28, kGap = 10;
}

std::shared_ptr<Window> AlertWindow::make(Alert& alert) {
    // Without a main screen, a 1440×900 screen at the origin is assumed.
    Rect screen = Screen::mainScreen() ? Screen::mainScreen()->frame() : Rect{0, 0, 1440, 900};
    // Centred horizontally and raised by a sixth of the screen height. For example, on 1440×900
    // the origin is (720−210, 450−75+150) = (510, 525).
    Rect frame{screen.midX() - kWidth / 2, screen.midY() - kHeight / 2 + screen.height() / 6, kWidth, kHeight};
    auto window = Window::make(frame, WindowStyleMask::Titled);
    window->setTitle("alert");
    window->setLevel(kPopUpMenuWindowLevel);
    window->setOpaque(true);
    window->setBackgroundColor(Color::colorWithRGB255(236, 236, 236));

    auto content = View::make({0, 0, kWidth, kHeight});
    content->layer().borderColor = Color::black()->colorWithAlphaComponent(0.15);
    content->layer().borderWidth = 1;

    auto message = TextField::labelWithString(alert.messageText());
    message->setFrame({kMargin, kHeight - kMargin - 20, kWidth - 2 * kMargin, 20});
    message->setFont(Font::boldSystemFontOfSize(13));
    message->setMaximumNumberOfLines(1);
    content->addSubview(message);

    auto info = TextField::labelWithString(alert.informativeText());
    // The text sits above the buttons at y = 20+28+8 = 56, with height 150−40−20−28−12 = 50.
    info->setFrame(
        {kMargin, kMargin + kButtonHeight + 8, kWidth - 2 * kMargin, kHeight - 2 * kMargin - 20 - kButtonHeight - 12});
    info->setFont(Font::systemFontOfSize(11));
    info->setTextColor(Color::colorWithRGB255(99, 99, 99));
    content->addSubview(info);

    double x = kWidth - kMargin;
    for (const auto& button : alert.buttons()) {
        // Right to left, the buttons start at x = 304, then 198, then 92. A fourth would start at
        // −14 and is clamped to 20, so it overlaps the third.
        x -= kButtonWidth;
        button->setFrame({std::max(kMargin, x), kMargin, kButtonWidth, kButtonHeight});
        content->addSubview(button);
        x -= kGap;
    }
    if (!alert.buttons().empty()) {
        // The first button is the default one: Return answers it. With more than one button the
        // last cancels, and Escape answers it.
        auto& first = alert.buttons().front();
        first->setWantsLayer(true);
        first->layer().backgroundColor = Color::colorWithRGB255(54, 154, 204);
        first->layer().cornerRadius = 5;
        // Key equivalents already set on a button are kept.
        if (first->keyEquivalent().empty()) first->setKeyEquivalent("\r");
        auto& last = alert.buttons().back();
        if (alert.buttons().size() > 1 && last->keyEquivalent().empty()) last->setKeyEquivalent("\x1b");
    }
    window->setContentView(content);
    return window;
}

}  // namespace appkit
