/*
 * Tests for building objects from JSON layouts. Each object's "class" is looked up among the
 * registered classes, and its "outlet", "action" and "connections" fields are bound to an owner
 * through the names that owner's bindings register. The view and window controllers find their
 * layout by name under QEL_RESOURCES_DIR/Layouts, which the LayoutTest fixture points at a
 * temporary directory. The tests cover lazy loading, appearance callbacks, constraint and
 * visual-format layout, and which bad input is an error and which is only skipped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AppKitTestSupport.h"
#include "AppKit/Bindings.h"
#include "AppKit/Box.h"
#include "AppKit/Button.h"
#include "AppKit/Control.h"
#include "AppKit/LayoutConstraint.h"
#include "AppKit/LayoutLoader.h"
#include "AppKit/ViewController.h"
#include "AppKit/WindowController.h"

using namespace appkit;

namespace {

// A view class of the kind product code registers, so layouts can name it.
class TestBadgeView : public View {
    // Layouts refer to this class by the name given here; awoken counts awakeFromNib calls, and
    // each load is expected to make one.
    QEL_OBJECT_CLASS("AppKitTestsBadgeView")
public:
    std::weak_ptr<foundation::Object> delegate;
    int awoken = 0;
    void awakeFromNib() override { ++awoken; }
};
QEL_REGISTER_CLASS(TestBadgeView, "NSView");
// The "delegate" outlet is filled from an object's "connections", where "$owner" stands for the
// owner passed to the loader.
QEL_REGISTER_BINDINGS(TestBadgeView) { b.outlet("delegate", &TestBadgeView::delegate); }

class TestOwner : public ViewController {
    QEL_OBJECT_CLASS("AppKitTestsOwner")
public:
    std::weak_ptr<TextField> titleField;
    std::weak_ptr<Button> closeButton;
    std::weak_ptr<TestBadgeView> badge;
    std::weak_ptr<LayoutConstraint> widthConstraint;
    // view() loads the layout file with this name; the second test writes it under that name.
    std::optional<std::string> nibName() const override { return nib; }
    std::string nib = "TestOwnerView";
    int closes = 0, loads = 0, appears = 0, awoken = 0;
    void handleClose(const foundation::ObjectPtr&) { ++closes; }
    void viewDidLoad() override { ++loads; }
    void viewWillAppear() override { ++appears; }
    void awakeFromNib() override { ++awoken; }
};
QEL_REGISTER_CLASS(TestOwner, "NSViewController");
// Only these outlet and action names can be bound from a layout; any other name is reported and
// skipped.
QEL_REGISTER_BINDINGS(TestOwner) {
    b.outlet("titleField", &TestOwner::titleField);
    b.outlet("closeButton", &TestOwner::closeButton);
    b.outlet("badge", &TestOwner::badge);
    b.outlet("widthConstraint", &TestOwner::widthConstraint);
    b.action("handleClose:", &TestOwner::handleClose);
}

// "outlet": "view" hands the root view to the owner, the font names are tried in order, and the
// constraints refer to views by "id".
const char* kOwnerLayout = R"({
  "objects": [
    { "class": "NSView", "id": "root", "outlet": "view", "frame": [0, 0, 300, 80], "flipped": true,
      "backgroundColor": "#FFFFFF", "cornerRadius": 6,
      "subviews": [
        { "class": "NSTextField", "outlet": "titleField", "id": "title", "frame": [10, 10, 200, 20],
          "stringValue": "Hello", "textColor": [0.2, 0.4, 0.6, 1],
          "font": { "names": ["SFUIText-Semibold", "DejaVuSans-Bold"], "size": 13 } },
        { "class": "NSButton", "outlet": "closeButton", "frame": [220, 10, 70, 24], "title": "Close",
          "action": "handleClose:" },
        { "class": "AppKitTestsBadgeView", "outlet": "badge", "frame": [0, 40, 300, 40],
          "connections": { "delegate": "$owner" } }
      ],
      "constraints": [
        { "first": "title", "attribute": "width", "constant": 150, "outlet": "widthConstraint" },
        { "first": "title", "attribute": "leading", "second": "$superview", "constant": 20 }
      ] }
  ] })";

class LayoutTest : public AppKitTest {
protected:
    // Each process gets its own directory, keyed by its pid, and QEL_RESOURCES_DIR sends the
    // layout loader there.
    void SetUp() override {
        AppKitTest::SetUp();
        dir = std::filesystem::temp_directory_path() / ("appkit-layouts-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "Layouts");
        ::setenv("QEL_RESOURCES_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QEL_RESOURCES_DIR");
        std::filesystem::remove_all(dir);
        AppKitTest::TearDown();
    }
    // Writes Layouts/<name>.json, the file that loadLayout and the controllers look for.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / "Layouts" / (name + ".json")) << text;
    }
    std::filesystem::path dir;
};

}  // namespace

TEST_F(LayoutTest, LayoutFillsOutletsActionsConstraintsAndCustomClasses) {
    auto owner = std::make_shared<TestOwner>();
    auto loaded = loadLayoutFromText(kOwnerLayout, owner);
    ASSERT_TRUE(loaded) << loaded.error()->localizedDescription();
    auto view = owner->view();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isFlipped());
    EXPECT_EQ(view->layer().cornerRadius, 6);
    auto title = owner->titleField.lock();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->stringValue(), "Hello");
    EXPECT_DOUBLE_EQ(title->textColor()->greenComponent(), 0.4);
    EXPECT_EQ(title->font()->fontName(), "DejaVuSans-Bold") << "the missing face falls back to the next name";
    auto badge = owner->badge.lock();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->delegate.lock(), owner);
    EXPECT_EQ(badge->awoken, 1);
    EXPECT_EQ(owner->awoken, 1);

    owner->closeButton.lock()->performClick();
    EXPECT_EQ(owner->closes, 1);

    auto width = owner->widthConstraint.lock();
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->constant(), 150);
    view->layoutSubtreeIfNeeded();
    // The leading constraint sets x to 20 and the width constraint sets width to 150, while y 10
    // and height 20 stay as given in the frame. Adding 70 to the constant then gives a width of
    // 220.
    EXPECT_EQ(title->frame(), (Rect{20, 10, 150, 20}));
    width->setConstant(width->constant() + 70);
    view->layoutSubtreeIfNeeded();
    EXPECT_EQ(title->frame().width(), 220);
}

TEST_F(LayoutTest, ViewControllerLoadsTheFileItsClassNamesOnceAndAppearsWithItsWindow) {
    write("TestOwnerView", kOwnerLayout);
    auto owner = std::make_shared<TestOwner>();
    EXPECT_FALSE(owner->isViewLoaded());
    auto view = owner->view();
    // The second call returns the same view without loading again, so viewDidLoad has run exactly
    // once.
    EXPECT_EQ(owner->view(), view);
    EXPECT_EQ(owner->loads, 1);
    ASSERT_NE(owner->titleField.lock(), nullptr);

    auto window = Window::make({0, 0, 300, 80});
    auto box = std::make_shared<Box>(Rect{0, 0, 300, 80});
    window->setContentView(box);
    box->setContentView(view);
    EXPECT_EQ(owner->appears, 0) << "not on screen yet";
    // viewWillAppear fires when the window is ordered front, not when the view joins the
    // hierarchy; closing and reopening the window fires it again.
    window->makeKeyAndOrderFront(nullptr);
    EXPECT_EQ(owner->appears, 1);
    window->close();
    window->makeKeyAndOrderFront(nullptr);
    EXPECT_EQ(owner->appears, 2);
}

TEST_F(LayoutTest, BadFilesAreErrorsAndBadConnectionsAreSkipped) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"not json", false},
        {"[]", false},
        {R"({"objects": [{"class": "NoSuchClass"}]})", false},
        {R"({"objects": [{"frame": [0, 0, 1, 1]}]})", false},
        {R"({"objects": [{"class": "NSView", "subviews": [{"class": "NSColor"}]}]})", false},
        // Wrong kinds of outlet values and unknown names are reported and skipped.
        {R"({"objects": [{"class": "NSButton", "outlet": "titleField", "frame": "wide"},
                         {"class": "NSView", "outlet": "noSuchOutlet", "connections": {"delegate": "missing"}}]})",
         true},
    };
    // Each case gets a fresh owner. titleField stays empty every time: a failed load binds
    // nothing, and in the passing case an NSButton is the wrong kind for the TextField outlet, so
    // that binding is skipped.
    for (const auto& c : cases) {
        auto owner = std::make_shared<TestOwner>();
        auto loaded = loadLayoutFromText(c.text, owner);
        EXPECT_EQ(loaded.ok(), c.ok) << c.text;
        if (!loaded.ok()) {
            EXPECT_EQ(loaded.error()->domain(), "NSCocoaErrorDomain");
        }
        EXPECT_EQ(owner->titleField.lock(), nullptr);
    }
    // A missing file is a read error even with no owner, and a name that climbs out of the layout
    // directory with ".." gets no path.
    auto missing = loadLayout("NoSuchLayout", nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error()->code(), foundation::CocoaError::FileReadNoSuchFile);
    EXPECT_FALSE(layoutPath("../etc/passwd"));
}

TEST_F(LayoutTest, WindowControllerLoadsItsWindowOnFirstUseAndRunsWindowDidLoadOnce) {
    struct Controller : WindowController {
        using WindowController::WindowController;
        int didLoad = 0;
        void windowDidLoad() override { ++didLoad; }
    };
    write("TestWindow", R"({"objects": [{"class": "NSWindow", "outlet": "window", "frame": [0, 0, 360, 90],
                                          "level": 3, "opaque": false, "backgroundColor": "clear",
                                          "contentView": {"class": "NSView"}}]})");
    // The controller is given its layout name; the window is loaded on the first window() call,
    // not at construction.
    auto wc = std::make_shared<Controller>(std::string("TestWindow"));
    EXPECT_FALSE(wc->isWindowLoaded());
    auto window = wc->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(wc->window(), window);
    EXPECT_EQ(wc->didLoad, 1);
    EXPECT_EQ(window->level(), 3);
    EXPECT_FALSE(window->isOpaque());
    EXPECT_EQ(window->backgroundColor()->alphaComponent(), 0);
    // The content view is given no frame in the layout, so it takes the window's 360x90.
    EXPECT_EQ(window->contentView()->frame(), (Rect{0, 0, 360, 90}));
    EXPECT_EQ(window->windowController(), wc);

    // With no layout file, window() returns nullptr and windowDidLoad never runs.
    auto none = std::make_shared<Controller>(std::string("NoSuchWindow"));
    EXPECT_EQ(none->window(), nullptr);
    EXPECT_EQ(none->didLoad, 0);
}

TEST(LayoutConstraintTest, VisualFormatsPinAndSizeViews) {
    auto parent = View::make({0, 0, 200, 100});
    auto child = View::make({5, 5, 10, 10});
    parent->addSubview(child);
    std::map<std::string, ViewPtr> views{{"view", child}};
    auto h = LayoutConstraint::constraintsWithVisualFormat("H:|-0-[view]-0-|", views);
    auto v = LayoutConstraint::constraintsWithVisualFormat("V:|-10-[view]-20-|", views);
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(v.size(), 2u);
    LayoutConstraint::activateConstraints(h);
    LayoutConstraint::activateConstraints(v);
    parent->layoutSubtreeIfNeeded();
    // The parent is 100 high and unflipped. The child's top ends up 10 below the parent's top, at
    // y 90, and its bottom 20 above the parent's bottom, at y 20, so its height is 70. The zero
    // horizontal insets give the full width of 200.
    EXPECT_EQ(child->frame(), (Rect{0, 20, 200, 70})) << "10 below the top, 20 above the bottom";

    auto sized = LayoutConstraint::constraintsWithVisualFormat("V:[view(==40.0)]", views);
    ASSERT_EQ(sized.size(), 1u);
    EXPECT_EQ(sized[0]->firstAttribute(), LayoutAttribute::Height);
    EXPECT_EQ(sized[0]->constant(), 40.0);
    // A view name missing from the map yields no constraints at all rather than a partial set.
    EXPECT_TRUE(LayoutConstraint::constraintsWithVisualFormat("H:[view]-[other]", views).empty());
    EXPECT_TRUE(LayoutConstraint::constraintsWithVisualFormat("V:[nobody(==4)]", views).empty());
}
