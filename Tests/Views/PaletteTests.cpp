/*
 * Checks the shared look helpers against fixed design values: colours from hex text and numbers,
 * named palette colours and fonts, attributed-string restyling, height and edge constraints, the
 * progress tween and the time formatter. Colours are compared as rounded 0–255 components through
 * bytes() from the support header. Font cases rely on TestFonts.cpp having registered copies of
 * faces under the SFUIText names before any font is requested.
 */
#include <array>
#include <optional>

#include "AppKit/AttributedString.h"
#include "AppKit/Font.h"
#include "AppKit/View.h"
#include "DateComponentsFormatter+Shared.h"
#include "NSAttributedString+Extensions.h"
#include "NSColor+Extensions.h"
#include "NSFont+Extensions.h"
#include "NSView+Extensions.h"
#include "ProgressIndicatorAnimation.h"
#include "ViewsTestSupport.h"

namespace {

using Bytes = std::array<int, 4>;
// bytes() maps a null colour to four -1s, so matching kNone means the input was refused.
constexpr Bytes kNone{-1, -1, -1, -1};

// Text is read with or without '#', and three digits are doubled, as '#abc' gives aa bb cc. A sign
// counts among the six characters: '#-00001' gives all 255 and '#+369ac' gives 03 69 ac. Other
// lengths, a doubled '#', a '0x' prefix, a space inside and empty text all give null.
TEST(Palette, HexStringsParseBySixOrThreeCharacters) {
    struct Case {
        const char* text;
        Bytes expected;
    } cases[] = {
        {"#369acc", {0x36, 0x9a, 0xcc, 255}},
        {"369acc", {0x36, 0x9a, 0xcc, 255}},
        {"#abc", {0xaa, 0xbb, 0xcc, 255}},
        {"#-00001", {255, 255, 255, 255}},
        {"#+369ac", {0x03, 0x69, 0xac, 255}},
        {"#369acc7", kNone},
        {"#369ac", kNone},
        {"##369acc", kNone},
        {"0x369acc", kNone},
        {"#", kNone},
        {"", kNone},
        {"#36 9ac", kNone},
    };
    for (const auto& c : cases) EXPECT_EQ(bytes(NSColor::hexString(c.text)), c.expected) << c.text;
    // The second argument is the alpha: 0.5 × 255 = 127.5, which lround in bytes() takes to 128.
    EXPECT_EQ(bytes(NSColor::hexString("#369acc", 0.5f))[3], 128);
}

TEST(Palette, HexNumbersStayWithinTwentyFourBits) {
    EXPECT_EQ(bytes(NSColor::hex(0xFFFFFF)), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(bytes(NSColor::hex(0x3A559F)), (Bytes{0x3A, 0x55, 0x9F, 255}));
    // 16777216 is 0xFFFFFF + 1, the first value past 24 bits; it and -1 both give null instead of
    // a colour.
    EXPECT_EQ(NSColor::hex(16777216), nullptr);
    EXPECT_EQ(NSColor::hex(-1), nullptr);
}

TEST(Palette, ColoursAreTheirValuesAndAliasesTheSameObject) {
    struct Case {
        const char* name;
        // A reference to the accessor's returned pointer, so the aliases below can be checked as
        // the very same shared object.
        const appkit::ColorPtr& colour;
        Bytes expected;
    } cases[] = {
        {"QelBlueColor", NSColor::QelBlueColor(), {0x36, 0x9a, 0xcc, 255}},
        {"QelOrangeColor", NSColor::QelOrangeColor(), {0xF1, 0x8D, 0x12, 255}},
        {"QelPrimaryButtonBackgroundColor", NSColor::QelPrimaryButtonBackgroundColor(), {0x36, 0x9a, 0xcc, 255}},
        {"QelButtonDisabledColor", NSColor::QelButtonDisabledColor(), {0xCB, 0xCB, 0xCB, 255}},
        {"QelButtonTextColor", NSColor::QelButtonTextColor(), {255, 255, 255, 255}},
        {"QelSecondaryButtonBorderColor", NSColor::QelSecondaryButtonBorderColor(), {0xDC, 0xDC, 0xDC, 255}},
        {"QelSecondaryButtonBackgroundColor", NSColor::QelSecondaryButtonBackgroundColor(), {255, 255, 255, 255}},
        {"QelSecondaryButtonTextColor", NSColor::QelSecondaryButtonTextColor(), {0x36, 0x9a, 0xcc, 255}},
        {"QelAdvertisingButtonBackgroundColor",
         NSColor::QelAdvertisingButtonBackgroundColor(),
         {0xF1, 0x8D, 0x12, 255}},
        {"QelShareButtonBackgroundColor", NSColor::QelShareButtonBackgroundColor(), {0x3A, 0x55, 0x9F, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(bytes(c.colour), c.expected) << c.name;
    // shared_ptr equality compares addresses, so these hold only if each alias returns the base
    // colour's object itself.
    EXPECT_EQ(NSColor::QelPrimaryButtonBackgroundColor(), NSColor::QelBlueColor());
    EXPECT_EQ(NSColor::QelSecondaryButtonTextColor(), NSColor::QelBlueColor());
    EXPECT_EQ(NSColor::QelAdvertisingButtonBackgroundColor(), NSColor::QelOrangeColor());
    EXPECT_EQ(NSColor::QelButtonDisabledColor().get(), NSColor::QelButtonDisabledColor().get());
}

// The test fonts stand in for the faces of these names (TestFonts.cpp).
TEST(Palette, FontsAreTheirFacesAtTheirSizes) {
    struct Case {
        const char* name;
        const appkit::FontPtr& font;
        const char* face;
        double size;
    } cases[] = {
        {"ButtonTitleFont", NSFont::ButtonTitleFont(), "SFUIText-Semibold", 13},
        {"DetailedScanResultsHeaderFont", NSFont::DetailedScanResultsHeaderFont(), "SFUIText-Medium", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT returns from the whole test, so a missing face stops the remaining cases instead
        // of dereferencing null.
        ASSERT_TRUE(c.font) << "the test font is not installed";
        EXPECT_EQ(c.font->fontName(), c.face);
        EXPECT_EQ(c.font->pointSize(), c.size);
        // The family comes from the 'Test <name>' edit in the fontconfig file TestFonts.cpp
        // writes, showing the copy registered there was found.
        EXPECT_EQ(c.font->familyName(), std::string("Test ") + c.face);
    }
    EXPECT_EQ(NSFont::ButtonTitleFont().get(), NSFont::ButtonTitleFont().get()) << "made once";
}

TEST(AttributedText, WithFontMakesTheTextUniformAndWithColorOfEmptyIsTheReceiver) {
    auto bold = appkit::Font::boldSystemFontOfSize(13);
    auto plain = appkit::Font::systemFontOfSize(13);
    auto text = std::make_shared<appkit::MutableAttributedString>();
    auto black = appkit::Color::black();
    text->appendString("Scan", {{appkit::kFontAttributeName, bold}, {appkit::kForegroundColorAttributeName, black}});
    text->appendString(" now", {{appkit::kFontAttributeName, plain}});

    auto font = appkit::Font::systemFontOfSize(20);
    // withFont gives a new string with one run in the given font; the other attributes of
    // character 0, here the black foreground, cover the whole text, so ' now', which had no
    // colour, turns black.
    auto result = withFont(text, font);
    ASSERT_NE(result, text);
    EXPECT_EQ(result->string(), "Scan now");
    ASSERT_EQ(result->runs().size(), 1u);
    EXPECT_EQ(result->fontAtIndex(6), font);
    EXPECT_EQ(result->foregroundColorAtIndex(6), black) << "first character's other attributes spread";
    EXPECT_EQ(text->fontAtIndex(6), plain) << "the receiver is unchanged";

    auto red = appkit::Color::colorWithRGBA(1, 0, 0, 1);
    EXPECT_EQ(withColor(text, red)->foregroundColorAtIndex(7), red);
    auto empty = appkit::AttributedString::initWithString("");
    // For empty text both helpers return the receiver itself, and withFont does the same for a
    // null font.
    EXPECT_EQ(withColor(empty, red), empty);
    EXPECT_EQ(withFont(empty, font), empty);
    EXPECT_EQ(withFont(text, nullptr), text);
}

TEST(ViewLayout, HeightConstraintAndEdgePinning) {
    auto parent = appkit::View::make({0, 0, 200, 100});
    auto child = appkit::View::make({10, 10, 20, 20});
    parent->addSubview(child);
    // The result is a vector with a single active Height constraint holding the constant as given;
    // 2.2 shows it is not rounded.
    auto height = setupHeightConstraint(child, 40);
    ASSERT_EQ(height.size(), 1u);
    EXPECT_EQ(height[0]->firstAttribute(), appkit::LayoutAttribute::Height);
    EXPECT_DOUBLE_EQ(height[0]->constant(), 40);
    EXPECT_TRUE(height[0]->isActive());
    EXPECT_DOUBLE_EQ(setupHeightConstraint(child, 2.2)[0]->constant(), 2.2);

    auto other = appkit::View::make({0, 0, 20, 20});
    parent->addSubview(other);
    // Pinning both axes and laying out makes the view fill the parent's 0,0,200,100 whatever its
    // starting frame.
    fillByWidth(other);
    fillByHeight(other);
    parent->layoutSubtreeIfNeeded();
    EXPECT_EQ(other->frame(), (appkit::Rect{0, 0, 200, 100}));
}

TEST(ProgressIndicatorAnimation, MovesLinearlyFromInitialToNewValue) {
    ProgressIndicatorAnimation animation;
    animation.initialValue = 10;
    animation.newValue = 50;
    animation.setCurrentProgress(0.25);
    EXPECT_DOUBLE_EQ(animation.currentProgress(), 0.25);
    // Linear tween: 10 + (50 − 10) × 0.25 = 20.
    EXPECT_DOUBLE_EQ(animation.indicator->doubleValue(), 20);
    ProgressIndicatorAnimation fromArchive;
    fromArchive.setCurrentProgress(1);
    EXPECT_DOUBLE_EQ(fromArchive.indicator->doubleValue(), 0);
}

TEST(DateComponentsFormatter, PositionalMinutesAndSeconds) {
    auto& f = DateComponentsFormatterShared::sharedTimeRepresentationDateComponentsFormatter();
    // Equal addresses show every call hands out one shared formatter.
    EXPECT_EQ(&f, &DateComponentsFormatterShared::sharedTimeRepresentationDateComponentsFormatter());
    foundation::DateComponentsFormatter positional;
    positional.allowedUnits = foundation::DateComponentsFormatter::Minute | foundation::DateComponentsFormatter::Second;
    // With minutes the largest unit they are not capped at 59, so 6000 s gives 100:00; 65 s gives
    // 1:05 with seconds padded to two digits.
    for (auto [seconds, text] :
         {std::pair{1800.0, "30:00"}, {65.0, "1:05"}, {59.0, "0:59"}, {0.0, "0:00"}, {6000.0, "100:00"}})
        EXPECT_EQ(positional.stringFromTimeInterval(seconds), std::optional<std::string>(text)) << seconds;
    // NaN gives no text at all.
    EXPECT_EQ(positional.stringFromTimeInterval(std::nan("")), std::nullopt);
    foundation::DateComponentsFormatter full;
    full.unitsStyle = foundation::DateComponentsFormatter::UnitsStyle::Full;
    full.allowedUnits = positional.allowedUnits;
    EXPECT_EQ(full.stringFromTimeInterval(65), std::optional<std::string>("1 minute, 5 seconds"));
}

}  // namespace
