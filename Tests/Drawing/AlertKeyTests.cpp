// The keys of an alert window: Return answers the first button; with more than one button,
// Escape answers the last, which cancels, also when there are exactly two.

#include "AppKit/AlertWindow.h"
#include "AppKit/Button.h"
#include "AppKit/Event.h"
#include "AppKit/Window.h"
#include "DrawingTestSupport.h"

using namespace appkit;

namespace {

TEST_F(DrawingTest, EscapeAnswersTheLastButtonOfAnAlertWithTwoOrMore) {
    struct Case {
        std::vector<const char*> titles;
        std::string key;
        ModalResponse expected;
    } cases[] = {
        {{"Update", "Cancel"}, "\x1b", kAlertSecondButtonReturn},
        {{"Update", "Cancel"}, "\r", kAlertFirstButtonReturn},
        {{"Update", "Later", "Cancel"}, "\x1b", kAlertThirdButtonReturn},
        // A lone button is no cancel button: Escape leaves it, the Return after it answers.
        {{"OK"}, "\x1b", kAlertFirstButtonReturn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.titles.size()) + " buttons, key " + std::to_string(int(c.key[0])));
        auto alert = std::make_shared<Alert>();
        for (const char* title : c.titles) alert->addButtonWithTitle(title);
        auto window = AlertWindow::make(*alert);
        // The key goes in as the alert starts. A Return waits in the window's queue: the modal
        // loop reaches it only when the key answered nothing, so a lost key fails, not hangs.
        window->postEvent(Event::keyEvent(EventType::KeyDown, "\r", window));
        Alert::setResponder([&](Alert&) -> std::optional<ModalResponse> {
            window->sendEvent(Event::keyEvent(EventType::KeyDown, c.key, window));
            return std::nullopt;
        });
        EXPECT_EQ(alert->runModal(), c.expected);
        Alert::setResponder(nullptr);
    }
}

}  // namespace
