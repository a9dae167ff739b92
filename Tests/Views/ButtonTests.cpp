/*
 * Checks the styled Button, the drawing of its ButtonCell, the title styling of TextButton and
 * LinkStyledButton, and what a layout file yields for each class. makeButton builds a Button with
 * a ButtonCell and then applies a title and a kind. draw runs the cell's interior drawing inside a
 * recording GraphicsContext, so a test can compare the list of DrawOperation values that comes
 * back. Colours that should match in value are compared through bytes. Where a test expects the
 * very colour an NSColor helper returns, the ColorPtr values are compared directly.
 */
#include <array>

#include "AppKit/GraphicsContext.h"
#include "AppKit/Image.h"
#include "AppKit/LayoutLoader.h"
#include "Button.h"
#include "ButtonCell.h"
#include "LinkStyledButton.h"
#include "NSColor+Extensions.h"
#include "TextButton.h"
#include "ViewsTestSupport.h"

namespace {

using appkit::DrawOperation;

// Builds a 100 by 24 button with a ButtonCell, then sets the title and the kind; the default title
// "Scan" is the text the drawing test later finds in its Title operation.
std::shared_ptr<Button> makeButton(ButtonKind kind, const std::string& title = "Scan") {
    auto b = std::make_shared<Button>(appkit::Rect{0, 0, 100, 24});
    b->setCell(std::make_shared<ButtonCell>());
    b->setTitle(title);
    b->setKind(kind);
    return b;
}

// Records what the cell draws into the button's bounds: the Scope keeps context current while it
// lives, so the returned operations are only those drawInterior produced here.
std::vector<DrawOperation> draw(const std::shared_ptr<appkit::Button>& b) {
    appkit::GraphicsContext context;
    appkit::GraphicsContext::Scope scope(context);
    b->cell()->drawInterior(b->bounds(), *b);
    return context.operations();
}

// One row per kind: a nullptr colour means the kind sets none, and bordered and shadow give the
// expected isBordered value and whether a shadow is present.
TEST(Button, EachKindSetsColoursBorderAndShadow) {
    struct Case {
        ButtonKind kind;
        appkit::ColorPtr text, background, disabled, border;
        bool bordered, shadow;
    } cases[] = {
        {ButtonKind::primary, NSColor::QelButtonTextColor(), NSColor::QelPrimaryButtonBackgroundColor(),
         NSColor::QelButtonDisabledColor(), nullptr, true, true},
        {ButtonKind::secondary, NSColor::QelSecondaryButtonTextColor(), NSColor::QelSecondaryButtonBackgroundColor(),
         NSColor::QelButtonDisabledColor(), NSColor::QelSecondaryButtonBorderColor(), true, false},
        {ButtonKind::share, NSColor::QelButtonTextColor(), NSColor::QelShareButtonBackgroundColor(),
         NSColor::QelButtonDisabledColor(), nullptr, true, false},
        {ButtonKind::text, NSColor::QelSecondaryButtonTextColor(), appkit::Color::clear(), nullptr, nullptr, false,
         false},
        {ButtonKind::advertising, appkit::Color::white(), NSColor::QelAdvertisingButtonBackgroundColor(),
         NSColor::QelButtonDisabledColor(), nullptr, true, true},
    };
    for (const auto& c : cases) {
        // Names the failing kind by its integer value, since every case runs inside this one test.
        SCOPED_TRACE(static_cast<int>(c.kind));
        auto b = makeButton(c.kind);
        EXPECT_EQ(bytes(b->textColor()), bytes(c.text));
        EXPECT_EQ(bytes(b->attributedTitle()->foregroundColorAtIndex(0)), bytes(c.text)) << "the title shows it";
        EXPECT_EQ(bytes(b->backgroundColor()), bytes(c.background));
        // Disabled and border colours are compared as ColorPtr values, so a kind must hand back
        // the colour the NSColor helper returns, or nullptr where the case has none.
        EXPECT_EQ(b->disabledBackgroundColor(), c.disabled);
        EXPECT_EQ(b->borderColor(), c.border);
        EXPECT_EQ(b->isBordered(), c.bordered);
        // ASSERT ends the case when shadow presence differs, before the fields below dereference
        // an optional that may be empty.
        ASSERT_EQ(b->shadow().has_value(), c.shadow);
        if (c.shadow) {
            // Every kind with a shadow has the same colour, an offset of 1 by 5 and a blur radius
            // of 7.
            EXPECT_EQ(bytes(b->shadow()->color), (std::array<int, 4>{0, 0, 0, 102}));
            EXPECT_EQ(b->shadow()->offset, (appkit::Size{1, 5}));
            EXPECT_EQ(b->shadow()->blurRadius, 7);
        }
    }
}

// The enabled state restyles the button: disabling a secondary button drops its border and
// switches it to the plain button text colour, and enabling it again restores both.
TEST(Button, EnabledStateAndTitleRestyle) {
    auto secondary = makeButton(ButtonKind::secondary);
    secondary->setEnabled(false);
    EXPECT_EQ(secondary->borderColor(), nullptr);
    EXPECT_EQ(secondary->textColor(), NSColor::QelButtonTextColor());
    secondary->setTitle("Later");
    EXPECT_EQ(secondary->textColor(), NSColor::QelSecondaryButtonTextColor()) << "a title takes the enabled colour";
    secondary->setEnabled(true);
    EXPECT_EQ(secondary->borderColor(), NSColor::QelSecondaryButtonBorderColor());
    EXPECT_EQ(secondary->attributedTitle()->foregroundColorAtIndex(0), NSColor::QelSecondaryButtonTextColor());

    auto primary = makeButton(ButtonKind::primary);
    // A primary button loses its shadow while disabled and gets it back when enabled.
    primary->setEnabled(false);
    EXPECT_FALSE(primary->shadow());
    primary->setEnabled(true);
    EXPECT_TRUE(primary->shadow());

    auto text = makeButton(ButtonKind::text);
    // A disabled text button reports no textColor, yet its attributed title keeps the secondary
    // text colour, unlike the secondary button above.
    text->setEnabled(false);
    EXPECT_EQ(text->textColor(), nullptr);
    EXPECT_EQ(text->attributedTitle()->foregroundColorAtIndex(0), NSColor::QelSecondaryButtonTextColor())
        << "a disabled text button keeps its title colour";
}

TEST(ButtonCell, DrawsRoundedFillBorderAndTitleOrFallsBackToTheStandardCell) {
    auto secondary = makeButton(ButtonKind::secondary);
    auto ops = draw(secondary);
    // An enabled secondary button draws three operations in order: the fill, the border stroke and
    // the title.
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].kind, DrawOperation::Kind::FillRoundedRect);
    EXPECT_EQ(ops[0].rect, secondary->bounds());
    EXPECT_EQ(ops[0].radius, 5);
    EXPECT_EQ(ops[0].color, NSColor::QelSecondaryButtonBackgroundColor());
    EXPECT_EQ(ops[1].kind, DrawOperation::Kind::StrokeRoundedRect);
    // The 1-point stroke follows a rectangle inset by half a point, so on the 100 by 24 bounds it
    // covers 0 to 1 and 99 to 100 across and stays inside the fill.
    EXPECT_EQ(ops[1].rect, secondary->bounds().insetBy(0.5, 0.5));
    EXPECT_EQ(ops[1].lineWidth, 1);
    EXPECT_EQ(ops[1].color, NSColor::QelSecondaryButtonBorderColor());
    EXPECT_EQ(ops[2].kind, DrawOperation::Kind::Title);
    EXPECT_EQ(ops[2].text, "Scan");

    secondary->setEnabled(false);
    ops = draw(secondary);
    ASSERT_EQ(ops.size(), 2u) << "no border while disabled";
    // While disabled, the fill uses the shared disabled colour instead of the secondary
    // background.
    EXPECT_EQ(ops[0].color, NSColor::QelButtonDisabledColor());

    // A cell with nothing of its own to draw falls back to a single StandardInterior operation.
    // The three cases below are a primary button with an empty title, a disabled text button, and
    // a plain appkit::Button that is not the styled Button.
    auto standard = [](const std::vector<DrawOperation>& o) {
        return o.size() == 1 && o[0].kind == DrawOperation::Kind::StandardInterior;
    };
    EXPECT_TRUE(standard(draw(makeButton(ButtonKind::primary, ""))));
    auto text = makeButton(ButtonKind::text);
    text->setEnabled(false);
    EXPECT_TRUE(standard(draw(text)));
    auto plain = std::make_shared<appkit::Button>(appkit::Rect{0, 0, 80, 24});
    plain->setCell(std::make_shared<ButtonCell>());
    plain->setTitle("Plain");
    EXPECT_TRUE(standard(draw(plain)));

    // A fresh context records only the focus ring mask: one rounded stroke along the full bounds,
    // not inset, with the fill's 5-point radius and the selected control colour.
    appkit::GraphicsContext context;
    appkit::GraphicsContext::Scope scope(context);
    secondary->cell()->drawFocusRingMask(secondary->bounds(), *secondary);
    ASSERT_EQ(context.operations().size(), 1u);
    const auto& ring = context.operations()[0];
    EXPECT_EQ(ring.kind, DrawOperation::Kind::StrokeRoundedRect);
    EXPECT_EQ(ring.rect, secondary->bounds()) << "the ring follows the cell frame";
    EXPECT_EQ(ring.radius, 5);
    EXPECT_EQ(bytes(ring.color), bytes(appkit::Color::selectedControlColor()));
}

// The title takes the whole cell frame; a cell's image comes after it, in the platform's image
// rectangle for that frame.
TEST(ButtonCell, DrawsTheImageAfterTheTitle) {
    auto b = makeButton(ButtonKind::primary);
    // The frame is changed after creation, so both the title rectangle and the image rectangle
    // must come from the current 120 by 30 bounds.
    b->setFrame({0, 0, 120, 30});
    b->cell()->setImage(std::make_shared<appkit::Image>("star", std::nullopt, appkit::Size{16, 16}));
    auto ops = draw(b);
    // A primary button has no border stroke, so the three operations are the fill, the title and
    // then the image.
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].kind, DrawOperation::Kind::FillRoundedRect);
    EXPECT_EQ(ops[1].kind, DrawOperation::Kind::Title);
    EXPECT_EQ(ops[1].rect, b->bounds());
    EXPECT_EQ(ops[2].kind, DrawOperation::Kind::Image);
    EXPECT_EQ(ops[2].text, "star");
    EXPECT_EQ(ops[2].rect, b->cell()->imageRectForBounds(b->bounds()));
}

// The test fonts stand in for the faces of these names (TestFonts.cpp).
TEST(Button, TitlesComeInTheirFontsAndColours) {
    auto b = makeButton(ButtonKind::secondary, "Later");
    // The font is asserted non-null first, because the name and size checks below dereference it.
    ASSERT_TRUE(b->attributedTitle()->fontAtIndex(0));
    EXPECT_EQ(b->attributedTitle()->fontAtIndex(0)->fontName(), "SFUIText-Semibold");
    EXPECT_EQ(b->attributedTitle()->fontAtIndex(0)->pointSize(), 13);

    auto text = std::make_shared<TextButton>(appkit::Rect{0, 0, 80, 20});
    text->setTitle("More");
    ASSERT_TRUE(text->attributedTitle()->fontAtIndex(0));
    EXPECT_EQ(text->attributedTitle()->fontAtIndex(0)->fontName(), "SFUIText-Medium");
    EXPECT_EQ(text->attributedTitle()->fontAtIndex(0)->pointSize(), 13);
    EXPECT_EQ(bytes(text->attributedTitle()->foregroundColorAtIndex(0)), (std::array<int, 4>{0x36, 0x9a, 0xcc, 255}));

    // The link's public textColor and textFont take effect only on the next setTitle. The first
    // title records the font used when neither is set, and each later title is checked against
    // what was set before it.
    auto link = std::make_shared<LinkStyledButton>(appkit::Rect{0, 0, 80, 20});
    link->setTitle("Plain");
    const auto plainFont = link->attributedTitle()->fontAtIndex(0);
    link->textColor = appkit::Color::colorWithRGB255(200, 10, 20, 1.0);
    link->setTitle("Coloured");
    EXPECT_EQ(bytes(link->attributedTitle()->foregroundColorAtIndex(0)), (std::array<int, 4>{200, 10, 20, 255}));
    EXPECT_EQ(link->attributedTitle()->fontAtIndex(0), plainFont) << "no text font keeps the title's";
    link->textFont = appkit::Font::fontWithName("DejaVuSansMono", 9);
    link->setTitle("Both");
    EXPECT_EQ(link->attributedTitle()->fontAtIndex(0), link->textFont);
    EXPECT_EQ(bytes(link->attributedTitle()->foregroundColorAtIndex(0)), (std::array<int, 4>{200, 10, 20, 255}));
}

// The layout entries give only class, id, frame, title and cell, so every style checked below is
// what each class applies by itself when loaded from a file.
TEST(Button, FromALayoutFileIsPrimaryUntouched) {
    auto loaded = appkit::loadLayoutFromText(
        R"({"objects": [{"class": "Button", "id": "b", "frame": [0, 0, 90, 24], "title": "Go",
                         "cell": {"class": "ButtonCell"}},
                        {"class": "TextButton", "id": "t", "title": "More"},
                        {"class": "LinkStyledButton", "id": "l", "frame": [0, 0, 50, 20], "title": "Link"}]})",
        nullptr);
    // If loading fails, the loader's error description is printed with the failed assertion.
    ASSERT_TRUE(loaded) << loaded.error()->localizedDescription();
    auto b = std::dynamic_pointer_cast<Button>(loaded->objectsById["b"]);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->kind(), ButtonKind::primary);
    EXPECT_EQ(b->attributedTitle()->string(), "Go");
    EXPECT_EQ(bytes(b->attributedTitle()->foregroundColorAtIndex(0)), bytes(appkit::Color::white()));
    EXPECT_EQ(b->backgroundColor(), NSColor::QelBlueColor());
    EXPECT_TRUE(b->shadow());
    EXPECT_TRUE(b->ignoresMultiClick());
    EXPECT_FALSE(b->translatesAutoresizingMaskIntoConstraints());
    EXPECT_TRUE(dynamic_cast<ButtonCell*>(b->cell().get()));

    auto t = std::dynamic_pointer_cast<TextButton>(loaded->objectsById["t"]);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->isBordered());
    EXPECT_TRUE(t->acceptsFirstMouse(nullptr));
    // A title set after loading is also coloured QelBlueColor.
    t->setTitle("Less");
    EXPECT_EQ(t->attributedTitle()->foregroundColorAtIndex(0), NSColor::QelBlueColor());

    auto l = std::dynamic_pointer_cast<LinkStyledButton>(loaded->objectsById["l"]);
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->isBordered());
    // Cursor rects are built by resetCursorRects; after it there is exactly one, a pointing hand
    // over the whole bounds.
    l->resetCursorRects();
    ASSERT_EQ(l->cursorRects().size(), 1u);
    EXPECT_EQ(l->cursorRects()[0].rect, l->bounds());
    EXPECT_EQ(l->cursorRects()[0].cursor, "pointingHand");
}

}  // namespace
