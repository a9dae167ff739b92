/*
 * Views are painted off screen with Snapshot::capture, and chosen pixels or pixel counts are
 * checked against what each view should draw. The tests cover a rounded card with a title and
 * button, hidden views, window alpha, flipped views and boxes, alert windows, web views,
 * cell-drawn buttons with shadows, tables, and the snapshot folder written after a slide. Frames
 * are given bottom-left based while bitmap pixels are top-left based. For example, a frame at y 70
 * with height 20 in a 100-high window covers bitmap rows 10 to 29.
 */
#include <cairo.h>

#include "AppKit/AlertWindow.h"
#include "AppKit/AnimationContext.h"
#include "AppKit/Box.h"
#include "AppKit/Button.h"
#include "AppKit/Control.h"
#include "AppKit/Event.h"
#include "AppKit/Font.h"
#include "AppKit/GraphicsContext.h"
#include "AppKit/TableView.h"
#include "AppKit/Renderer.h"
#include "AppKit/View.h"
#include "AppKit/Window.h"
#include "Dispatch/Queue.h"
#include "DrawingTestSupport.h"
#include "WebKit/WebView.h"

using namespace appkit;

namespace {

// A 200x100 card: white, rounded, a red title near the top and a blue button at the bottom right.
struct Card {
    // Only the window's 200 by 100 size reaches the bitmap; the origin at (100,100) places it on
    // screen.
    WindowPtr window = Window::make({100, 100, 200, 100});
    std::shared_ptr<TextField> title = TextField::labelWithString("Hello world");
    std::shared_ptr<Button> button = Button::buttonWithTitle("Go", nullptr, std::nullopt);
    ViewPtr root = View::make({0, 0, 200, 100});

    Card() {
        // A non-opaque window with a clear background leaves the pixels outside the rounded corner
        // fully transparent, which the first test reads as alpha 0 at (0,0).
        window->setOpaque(false);
        window->setBackgroundColor(Color::clear());
        root->layer().backgroundColor = Color::white();
        root->layer().cornerRadius = 10;
        // Black at 15% over white gives about 255 × 0.85 ≈ 217, the grey the first test expects at
        // the bottom edge.
        root->layer().borderColor = Color::black()->colorWithAlphaComponent(0.15);
        root->layer().borderWidth = 1;
        // The title fills bitmap rows 10 to 29 and columns 10 to 189, the box where the red glyphs
        // are counted.
        title->setFrame({10, 70, 180, 20});  // bottom-left coordinates: the top 30 pixels
        title->setTextColor(Color::colorWithRGB255(200, 0, 0));
        title->setFont(Font::boldSystemFontOfSize(14));
        // From y 10 with height 24, the button covers bitmap rows 66 to 89 and columns 120 to 189;
        // its fill is sampled at (125,70).
        button->setFrame({120, 10, 70, 24});
        // The button gets a layer, whose background colour supplies the blue fill checked later.
        button->setWantsLayer(true);
        button->layer().backgroundColor = Color::colorWithRGB255(54, 154, 204);
        root->addSubview(title);
        root->addSubview(button);
        window->setContentView(root);
    }
};

}  // namespace

TEST_F(DrawingTest, CardShowsBackgroundRoundedCornerTextAndButton) {
    Card card;
    Bitmap b = Snapshot::capture(*card.window);
    keep(b, "card");
    ASSERT_EQ(b.width(), 200);
    ASSERT_EQ(b.height(), 100);
    EXPECT_EQ(b.pixel(0, 0).a, 0) << "the rounded corner leaves the window's corner clear";
    EXPECT_TRUE(near(b.pixel(12, 50), 255, 255, 255)) << "the card's background inside its corner";
    // Row 99 is the last row of the bitmap, where the card's one-pixel border runs; the tolerance
    // of 30 allows for how the edge is blended.
    EXPECT_TRUE(near(b.pixel(100, 99), 217, 217, 217, 30)) << "the border at the bottom edge";
    // Only strongly red, opaque pixels are counted, in the title's rows 10 to 29.
    int red =
        countPixels(b, 10, 10, 180, 20, [](const RGBA& p) { return p.a > 200 && p.r > 150 && p.g < 90 && p.b < 90; });
    EXPECT_GT(red, 40) << "the title's glyphs are in the title's box";
    EXPECT_EQ(countPixels(b, 10, 40, 100, 50, [](const RGBA& p) { return p.r > 150 && p.g < 90; }), 0)
        << "nothing red below the title";
    EXPECT_TRUE(near(b.pixel(125, 70), 54, 154, 204)) << "the button's fill";
    // Near-white pixels within the button's rows 66 to 89 are the title drawn over the blue fill.
    int white = countPixels(b, 120, 66, 70, 24, [](const RGBA& p) { return near(p, 255, 255, 255, 40); });
    EXPECT_GT(white, 5) << "the button's title in light text on its dark fill";
}

// Hiding the title marks the window for display, and capturing paints and clears each mark.
// Changing the button's title afterwards marks the window again.
TEST_F(DrawingTest, HiddenViewsAreNotDrawnAndPaintingClearsDisplayMarks) {
    Card card;
    card.title->setHidden(true);
    EXPECT_TRUE(card.window->viewsNeedDisplay());
    Bitmap b = Snapshot::capture(*card.window);
    EXPECT_EQ(countPixels(b, 10, 10, 180, 20, [](const RGBA& p) { return p.r > 150 && p.g < 90; }), 0);
    EXPECT_FALSE(card.window->viewsNeedDisplay());
    EXPECT_FALSE(card.button->needsDisplay());
    card.button->setTitle("Again");
    EXPECT_TRUE(card.window->viewsNeedDisplay()) << "a change marks the window again";
}

TEST_F(DrawingTest, WindowAlphaFadesTheWholeWindow) {
    Card card;
    card.window->setAlphaValue(0.5);
    RGBA p = Snapshot::capture(*card.window).pixel(12, 50);
    // Half alpha over the opaque white card gives coverage of 255 × 0.5 ≈ 128, checked within 3.
    EXPECT_NEAR(p.a, 128, 3);
    EXPECT_GT(p.r, 240) << "the colour stays, only its coverage changes";
}

// In a flipped parent a frame at y 0 is at the top. The green box covers rows 0 to 19, so (25,10)
// is green and (25,90) shows the window's white. The transparent box at rows 60 to 79 has a fill
// colour but leaves (25,70) white.
TEST_F(DrawingTest, FlippedViewsAndBoxesPlaceChildrenFromTheTop) {
    auto window = Window::make({0, 0, 100, 100});
    window->setBackgroundColor(Color::white());
    auto flipped = View::make({0, 0, 100, 100});
    flipped->setFlipped(true);
    auto box = std::make_shared<Box>(Rect{0, 0, 50, 20});  // at the top in a flipped parent
    box->setFillColor(Color::colorWithRGB255(0, 200, 0));
    box->setBorderColor(Color::colorWithRGB255(0, 200, 0));
    flipped->addSubview(box);
    auto transparent = std::make_shared<Box>(Rect{0, 60, 50, 20});
    transparent->setTransparent(true);
    transparent->setFillColor(Color::colorWithRGB255(0, 200, 0));
    flipped->addSubview(transparent);
    window->setContentView(flipped);
    Bitmap b = Snapshot::capture(*window);
    EXPECT_TRUE(near(b.pixel(25, 10), 0, 200, 0));
    EXPECT_TRUE(near(b.pixel(25, 90), 255, 255, 255));
    EXPECT_TRUE(near(b.pixel(25, 70), 255, 255, 255)) << "a transparent box draws nothing";
}

TEST_F(DrawingTest, ModalAlertWindowShowsMessageAndOneButtonPerTitle) {
    auto alert = std::make_shared<Alert>();
    alert->setMessageText("Update available");
    alert->setInformativeText("A new version is ready to install.");
    alert->addButtonWithTitle("Install");
    alert->addButtonWithTitle("Later");
    auto window = AlertWindow::make(*alert);
    Bitmap b = Snapshot::capture(*window);
    keep(b, "alert");
    const Rect& f = window->frame();
    EXPECT_GT(f.minX(), 0);
    // The alert window must lie within x 0 to 1440 on screen and at least at the status window
    // level.
    EXPECT_LT(f.maxX(), 1440);
    EXPECT_GE(window->level(), kStatusWindowLevel);
    ASSERT_EQ(window->contentView()->subviews().size(), 4u);
    EXPECT_GT(countPixels(b, 20, 10, 300, 22, dark), 30) << "the message text at the top";
    // Buttons sit at the bottom, the first (default, blue) on the right.
    auto first = alert->buttons()[0]->frame(), second = alert->buttons()[1]->frame();
    EXPECT_GT(first.minX(), second.maxX());
    // The first button's top edge is converted to a bitmap row and moved 2 pixels down into the
    // button. In a 150-high bitmap with maxY 40 this gives row 112.
    int fy = b.height() - int(first.maxY()) + 2;
    // Four pixels right of each button's left edge, the first button shows the blue default fill
    // and the second stays white.
    EXPECT_TRUE(near(b.pixel(int(first.minX()) + 4, fy), 54, 154, 204));
    EXPECT_TRUE(near(b.pixel(int(second.minX()) + 4, fy), 255, 255, 255));
    // The second button's frame is turned top-down, with its top row at height minus maxY, and its
    // dark title pixels are counted there.
    EXPECT_GT(countPixels(b, int(second.minX()), b.height() - int(second.maxY()), int(second.width()),
                          int(second.height()), dark),
              10)
        << "the second button's title";
}

TEST_F(DrawingTest, ClickOnAnAlertWindowButtonAnswersTheAlert) {
    auto alert = std::make_shared<Alert>();
    alert->addButtonWithTitle("OK");
    alert->addButtonWithTitle("Cancel");
    auto window = AlertWindow::make(*alert);
    window->makeKeyAndOrderFront(nullptr);
    auto cancel = alert->buttons()[1];
    Point at{cancel->frame().midX(), cancel->frame().midY()};
    // The block runs when the main queue is next served, which here is inside runModal's loop. The
    // down and up then arrive at the Cancel button's centre and answer with the second button's
    // response.
    dispatch::Queue::main()->async([&] {
        window->postEvent(Event::mouseEvent(EventType::LeftMouseDown, at, window));
        window->postEvent(Event::mouseEvent(EventType::LeftMouseUp, at, window));
    });
    EXPECT_EQ(alert->runModal(), kAlertSecondButtonReturn);
}

TEST_F(DrawingTest, HTMLNotificationIsDrawnThroughTheWebView) {
    auto window = Window::make({0, 0, 300, 120});
    window->setBackgroundColor(Color::white());
    auto web = webkit::WebView::initWithFrame({0, 0, 300, 120}, webkit::WebViewConfiguration::make());
    web->loadHTMLString(
        "<html><body style=\"margin:0\"><div style=\"background-color:#369ACC;height:40px\"></div>"
        "<h1 style=\"color:#C80000;margin:4px\">Big sale</h1><p>Today only</p></body></html>",
        std::nullopt);
    window->setContentView(web);
    Bitmap b = Snapshot::capture(*window);
    keep(b, "html");
    // The div is 40 pixels high at the top, so (150,20) shows its blue. The red heading is counted
    // in rows 40 to 89 and the dark paragraph in rows 70 to 119.
    EXPECT_TRUE(near(b.pixel(150, 20), 54, 154, 204)) << "the div's background";
    int red =
        countPixels(b, 0, 40, 300, 50, [](const RGBA& p) { return p.a > 200 && p.r > 150 && p.g < 90 && p.b < 90; });
    EXPECT_GT(red, 50) << "the heading's glyphs below the div";
    EXPECT_GT(countPixels(b, 0, 70, 300, 50, dark), 10) << "the paragraph";
    EXPECT_TRUE(near(b.pixel(299, 119), 255, 255, 255));
}

TEST_F(DrawingTest, SnapshotDirectoryGetsAPictureWhenASlideEnds) {
    ::setenv("QEL_SNAPSHOT_DIR", (dir / "shots").c_str(), 1);
    Card card;
    card.window->makeKeyAndOrderFront(nullptr);
    AnimationContext::runAnimationGroup([&](AnimationContext& c) {
        c.duration = 0.5;
        card.window->animator().setFrameOrigin({1220, 770});
    });
    foundation::RunLoop::main().runFor(0.25);
    EXPECT_FALSE(std::filesystem::exists(dir / "shots")) << "nothing while it is still moving";
    foundation::RunLoop::main().runFor(0.5);
    ::unsetenv("QEL_SNAPSHOT_DIR");
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir / "shots")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".png");
    auto read = Bitmap::readPNG(files[0].string());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width(), 200);
    EXPECT_TRUE(near(read->pixel(12, 50), 255, 255, 255));
}

TEST_F(DrawingTest, WritingIntoAMissingFolderIsAnError) {
    Card card;
    // Writing into a folder that does not exist returns an error and leaves no file. Reading a
    // missing PNG yields an empty result.
    auto error = Snapshot::writePNG(*card.window, (dir / "missing" / "x.png").string());
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing" / "x.png"));
    EXPECT_FALSE(Bitmap::readPNG((dir / "nothing.png").string()));
}

namespace {

// A cell of its own, as a product's styled button has: an orange rounded fill and its title.
class OrangeCell : public ButtonCell {
public:
    // The cell fills its frame with an orange rounded rectangle of radius 5, then draws its title
    // with a white foreground. The test looks for both colours.
    void drawInterior(const Rect& frame, View& control) override {
        BezierPath::roundedRect(frame, 5, 5).fill(Color::colorWithRGB255(241, 141, 18));
        drawTitle(AttributedString::initWithString(title(), {{kForegroundColorAttributeName, Color::white()}}), frame,
                  control);
    }
};

}  // namespace

TEST_F(DrawingTest, ButtonsAreDrawnThroughTheirCellWithTheirShadow) {
    auto window = Window::make({0, 0, 200, 60});
    auto root = View::make({0, 0, 200, 60});
    root->layer().backgroundColor = Color::white();
    auto button = Button::buttonWithTitle("Review", nullptr, std::nullopt);
    button->setFrame({20, 20, 100, 24});
    button->setCell(std::make_shared<OrangeCell>());
    button->setShadow(Shadow{Color::black()->colorWithAlphaComponent(0.4), {1, 5}, 7});
    root->addSubview(button);
    window->setContentView(root);
    Bitmap b = Snapshot::capture(*window);
    keep(b, "button-cell");
    // The button's top-down rectangle: x 20..120, y 16..40.
    EXPECT_TRUE(near(b.pixel(24, 28), 241, 141, 18)) << "the cell's fill";
    EXPECT_GT(countPixels(b, 40, 20, 60, 16, [](const RGBA& p) { return near(p, 255, 255, 255, 30); }), 10)
        << "the title in the colour the cell gave it";
    // Row 44 is four rows below the button's bottom edge, so shadow there darkens red below 245.
    // Row 6 above the button must stay white within 2.
    RGBA below = b.pixel(70, 44);
    EXPECT_LT(below.r, 245) << "the shadow falls below the button";
    EXPECT_TRUE(near(b.pixel(70, 6), 255, 255, 255, 2)) << "and not above it";
}

TEST_F(DrawingTest, TablesDrawTheirBackgroundAndRowsTheirsBetweenTheIntercellSpacing) {
    // One object serves as both data source and delegate: two rows of height 20, each given a
    // white row view.
    struct Rows : TableViewDataSource, TableViewDelegate {
        long numberOfRowsInTableView(TableView&) override { return 2; }
        double tableViewHeightOfRow(TableView&, long) override { return 20; }
        std::shared_ptr<TableRowView> tableViewRowViewForRow(TableView&, long) override {
            auto row = std::make_shared<TableRowView>();
            row->setBackgroundColor(Color::white());
            return row;
        }
    };
    auto rows = std::make_shared<Rows>();
    auto window = Window::make({0, 0, 100, 50});
    auto table = std::make_shared<TableView>(Rect{0, 0, 100, 50});
    table->setBackgroundColor(Color::colorWithRGB255(213, 213, 213));
    table->setDelegate(rows);
    table->setDataSource(rows);
    window->setContentView(table);
    Bitmap b = Snapshot::capture(*window);
    keep(b, "table");
    // With 20-pixel rows and the spacing between them, rows 10 and 32 fall inside the white rows,
    // row 21 falls in the gap, and row 46 lies below both. A tolerance of 0 requires exact
    // colours.
    EXPECT_TRUE(near(b.pixel(50, 10), 255, 255, 255, 0)) << "the first row";
    EXPECT_TRUE(near(b.pixel(50, 21), 213, 213, 213, 0)) << "the table between the rows";
    EXPECT_TRUE(near(b.pixel(50, 32), 255, 255, 255, 0)) << "the second row, 2 points below the first";
    EXPECT_TRUE(near(b.pixel(50, 46), 213, 213, 213, 0)) << "the table below the rows";
}

TEST_F(DrawingTest, AWebPageIsOpaqueWhiteUnlessItSetsItsBackground) {
    struct Case {
        const char* html;
        RGBA page;
    } cases[] = {
        {"<p>Plain page</p>", {255, 255, 255, 255}},
        {"", {255, 255, 255, 255}},
        {"<body style=\"background-color:#F18D12\"><p>Orange page</p></body>", {241, 141, 18, 255}},
        {"<html style=\"background:#369ACC\"><body>Blue</body></html>", {54, 154, 204, 255}},
    };
    for (const auto& c : cases) {
        auto window = Window::make({0, 0, 200, 80});
        // The window is clear and not opaque, so the pixels checked come only from the web view. A
        // plain or empty page is opaque white, while a body or html background colour fills the
        // whole view, margin included at (1,1).
        window->setOpaque(false);
        window->setBackgroundColor(Color::clear());
        auto web = webkit::WebView::initWithFrame({0, 0, 200, 80}, webkit::WebViewConfiguration::make());
        web->loadHTMLString(c.html, std::nullopt);
        window->setContentView(web);
        Bitmap b = Snapshot::capture(*window);
        EXPECT_EQ(b.pixel(190, 70), c.page) << c.html;
        EXPECT_EQ(b.pixel(1, 1), c.page) << "the margin too: " << c.html;
    }
}

TEST_F(DrawingTest, ReturnAndEscapeAnswerTheAlertWindow) {
    for (auto [key, expected] : {std::pair{std::string("\r"), kAlertFirstButtonReturn},
                                 std::pair{std::string("\x1b"), kAlertThirdButtonReturn}}) {
        auto alert = std::make_shared<Alert>();
        for (const char* title : {"Update", "Preferences", "Cancel"}) alert->addButtonWithTitle(title);
        auto window = AlertWindow::make(*alert);
        EXPECT_TRUE(window->canBecomeKeyWindow()) << "an alert takes the keyboard";
        window->postEvent(Event::keyEvent(EventType::KeyDown, key, window));
        EXPECT_EQ(alert->runModal(), expected) << int(key[0]);
    }
}
