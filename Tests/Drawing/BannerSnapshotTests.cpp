// The notification window as the presenter shows it, painted after its slide.

#include "AppKit/Window.h"
#include "DrawingTestSupport.h"
#include "QelBannerNotification.h"
#include "QelCustomNotification.h"
#include "QelDefaultNotification.h"
#include "QelNotificationPresenter.h"
#include "QelNotificationViewController.h"
#include "QelNotificationWindowController.h"

using namespace appkit;

namespace {

// The fixture owns one presenter for each test. presentAndCapture shows a notification through it
// and runs the main run loop for a second so the window's slide can finish. It then paints the
// window off screen and keeps a PNG copy under the given name.
class BannerSnapshotTest : public DrawingTest {
protected:
    void TearDown() override {
        // The delegate of the presenter's view controller is cleared, when the controller is a
        // QelNotificationViewController, before the base class tears down the headless UI.
        if (auto vc = std::dynamic_pointer_cast<QelNotificationViewController>(presenter->notificationViewController()))
            vc->delegate = nullptr;
        DrawingTest::TearDown();
    }
    Bitmap presentAndCapture(const std::shared_ptr<QelNotification>& n, const std::string& name) {
        presenter->present(n);
        // One second of the main run loop lets the presented window finish its slide, so the
        // capture below shows it where it comes to rest.
        foundation::RunLoop::main().runFor(1);
        auto window = presenter->windowController()->window();
        EXPECT_TRUE(window && window->isVisible());
        Bitmap b = Snapshot::capture(*window);
        keep(b, name);
        return b;
    }
    std::shared_ptr<QelNotificationPresenter> presenter = std::make_shared<QelNotificationPresenter>();
};

// The pixel must be opaque and not bright (red under 200), with red and blue within 30 of each
// other. A neutral grey such as (150,150,150) passes. White fails on red being 255, and the blue
// (54,154,204) fails because red and blue differ by 150.
bool grey(const RGBA& p) { return p.a > 200 && p.r < 200 && std::abs(p.r - p.b) < 30; }

}  // namespace

TEST_F(BannerSnapshotTest, BannerIsARoundedCardWithTitleAndBody) {
    auto b = presentAndCapture(QelBannerNotification::initWithIdentifier("b", "Junk found", "2.1 GB can be removed",
                                                                         QelNotificationType::junk),
                               "banner");
    // The banner is 360 by 80 pixels, and every coordinate below is a top-down pixel of that
    // bitmap.
    ASSERT_EQ(b.width(), 360);
    ASSERT_EQ(b.height(), 80);
    // A fully transparent top-left pixel shows the card's corner is rounded off.
    EXPECT_EQ(b.pixel(0, 0).a, 0) << "rounded corner";
    EXPECT_TRUE(near(b.pixel(6, 40), 255, 255, 255)) << "card background near its left edge";
    EXPECT_TRUE(near(b.pixel(350, 40), 255, 255, 255)) << "no button area on a plain banner";
    EXPECT_GT(countPixels(b, 62, 14, 200, 20, dark), 40) << "title text in the title's box";
    EXPECT_GT(countPixels(b, 62, 36, 200, 34, grey), 30) << "body text below the title";
    // Rows 0 to 11 of the text column hold no dark pixel, so the title does not start above row
    // 14, where its box is scanned.
    EXPECT_EQ(countPixels(b, 62, 0, 200, 12, dark), 0) << "nothing above the title";
}

TEST_F(BannerSnapshotTest, ActionBannerShowsItsActionAndCloseButtons) {
    auto n = QelDefaultNotification::initWithIdentifier("a", "Duplicates", "Review 12 copies",
                                                        QelNotificationType::duplicates);
    n->setActionButtonTitle("Review");
    auto b = presentAndCapture(n, "action-banner");
    // Pixel (283,15) lies just inside the action button's top-left area, at the top right of the
    // banner.
    EXPECT_TRUE(near(b.pixel(283, 15), 0x36, 0x9A, 0xCC)) << "the action button's fill";
    EXPECT_GT(countPixels(b, 280, 12, 70, 24, [](const RGBA& p) { return near(p, 255, 255, 255, 40); }), 10)
        << "the action title in white";
    // The close button sits below the action button, so its white fill is sampled at row 50 in the
    // same column.
    EXPECT_TRUE(near(b.pixel(283, 50), 255, 255, 255)) << "the close button's white fill";
    EXPECT_TRUE(near(b.pixel(280, 56), 0xDC, 0xDC, 0xDC, 20)) << "the close button's border";
    EXPECT_GT(countPixels(b, 282, 46, 66, 20, dark), 10) << "the close button's title";
    EXPECT_GT(countPixels(b, 62, 14, 200, 20, dark), 40) << "title text";
}

TEST_F(BannerSnapshotTest, HTMLNotificationIsDrawnInTheWindow) {
    auto n = QelCustomNotification::initWithIdentifier(
        "h",
        "<html><body style=\"margin:0;background-color:#F18D12\"><p style=\"color:#FFFFFF;margin:8px\">"
        "<b>50% off</b> today</p></body></html>",
        QelNotificationType::discount);
    auto b = presentAndCapture(n, "html-notification");
    // Pixel (300,70) is away from the text, so it must show the page's #F18D12 background filling
    // the window.
    EXPECT_TRUE(near(b.pixel(300, 70), 0xF1, 0x8D, 0x12)) << "the page's background";
    EXPECT_GT(countPixels(b, 0, 0, 200, 40, [](const RGBA& p) { return near(p, 255, 255, 255, 40); }), 30)
        << "the page's white text";
}
