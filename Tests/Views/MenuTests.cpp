/*
 * Tests TableViewControllerBase with QelMenuItem rows, and the PopUpButtonWindowController menu
 * window built on it. Rows are added through add, which also sets the table's height constraint,
 * and row selection goes from QelTableRowView to a row delegate. The pop-up is opened with
 * showWindow followed by setup, and while open it holds local and global event monitors. It
 * reports row clicks, the hide button and its closing to its delegate. The listener classes record
 * those calls, and Target, registered at the end, receives a button action to show that a click
 * which closes the menu still reaches its target.
 */
#include <cmath>
#include <string>
#include <vector>

#include "AppKit/Application.h"
#include "AppKit/Bindings.h"
#include "AppKit/Button.h"
#include "AppKit/Event.h"
#include "AppKit/Window.h"
#include "AppKit/WindowController.h"
#include "NSColor+Extensions.h"
#include "PopUpButtonWindowController.h"
#include "QelMenuItem.h"
#include "QelTableRowView.h"
#include "TableViewControllerBase.h"
#include "ViewsTestSupport.h"

namespace {

// Each item is a secondary-kind entry titled "Title " plus its id, in QelBlueColor, 28 points tall
// unless given and with no font unless given; a null font leaves the row's layout font in place.
std::shared_ptr<QelMenuItem> item(const std::string& id, double height = 28, appkit::FontPtr font = nullptr) {
    return std::make_shared<QelMenuItem>(id, "Title " + id, ButtonKind::secondary, NSColor::QelBlueColor(), false,
                                         height, false, std::move(font));
}

// Records, in order, each identifier a row view reports as clicked.
class RowListener : public foundation::Object, public QelTableRowViewDelegate {
public:
    void didClickButton(QelTableRowView&, const std::string& identifier) override { clicks.push_back(identifier); }
    std::vector<std::string> clicks;
};

class MenuListener : public PopUpButtonWindowControllerDelegate {
public:
    void didClickHideButton(PopUpButtonWindowController&) override { calls.push_back("hide"); }
    void didClickMenuItem(PopUpButtonWindowController&, const std::string& identifier) override {
        calls.push_back("item " + identifier);
    }
    // Also records whether the window was still visible at the moment the delegate heard of the
    // close.
    void didClosePopUpButtonWindowController(PopUpButtonWindowController& c) override {
        calls.push_back("closed");
        auto w = c.window();
        windowShownWhenToldOfClose.push_back(w && w->isVisible());
    }
    std::vector<std::string> calls;
    std::vector<bool> windowShownWhenToldOfClose;
};

// Counts the actions it receives through the "hit:" binding registered at the end of the file.
class Target : public foundation::Object {
    QEL_OBJECT_CLASS("ViewsTestsTarget")
public:
    void hit(const foundation::ObjectPtr&) { ++hits; }
    int hits = 0;
};

// Both orders must give the same height: with the 2.2 argument and 28-point rows, each row adds
// 30.2, so three rows make 90.6.
TEST(TableViewControllerBase, HeightFollowsRowsWhetherAddedBeforeOrAfterSetup) {
    for (bool rowsFirst : {true, false}) {
        SCOPED_TRACE(rowsFirst);
        auto tvc = std::make_shared<TableViewControllerBase>();
        EXPECT_EQ(tvc->view(), tvc->tableView);
        if (!rowsFirst) tvc->setupTableView(2.2);
        for (auto id : {"a", "b", "c"}) tvc->add(item(id));
        if (rowsFirst) tvc->setupTableView(2.2);
        ASSERT_TRUE(tvc->tableViewHeightConstraint);
        EXPECT_NEAR(tvc->tableViewHeightConstraint->constant(), 90.6, 1e-9);
        EXPECT_EQ(tvc->tableView->numberOfRows(), 3);

        // With the model cleared, the constant set back to 0 and the table reloaded, two more rows
        // give 2 × 30.2 = 60.4.
        tvc->dataSource.clear();
        tvc->tableViewHeightConstraint->setConstant(0);
        tvc->tableView->reloadData();
        tvc->add(item("d"));
        tvc->add(item("e"));
        EXPECT_NEAR(tvc->tableViewHeightConstraint->constant(), 60.4, 1e-9);
    }
}

TEST(TableViewControllerBase, SelectingARowReportsItsIdentifierOnceAndRowsLookUnselected) {
    auto tvc = std::make_shared<TableViewControllerBase>();
    auto listener = std::make_shared<RowListener>();
    tvc->delegate = listener;
    tvc->view();
    auto mono = appkit::Font::fontWithName("DejaVuSansMono", 15);
    // Only row b gets the monospaced font; the others pass nullptr and keep the font their layout
    // gives.
    for (auto id : {"a", "b", "c"}) tvc->add(item(id, 28, std::string(id) == "b" ? mono : nullptr));

    for (long row = 0; row < 3; ++row) {
        auto rowView = std::dynamic_pointer_cast<QelTableRowView>(tvc->tableView->rowViewAtRow(row));
        ASSERT_TRUE(rowView);
        EXPECT_EQ(bytes(rowView->backgroundColor()), bytes(appkit::Color::white()));
        EXPECT_EQ(rowView->selectionHighlightStyle(), appkit::TableViewSelectionHighlightStyle::None);
        auto label = rowView->label.lock();
        ASSERT_TRUE(label);
        // "abc"[row] picks the row's id character, so the labels read "Title a", "Title b" and
        // "Title c".
        EXPECT_EQ(label->stringValue(), std::string("Title ") + "abc"[row]);
        EXPECT_EQ(label->textColor(), NSColor::QelBlueColor());
        EXPECT_EQ(rowView->itemIdentifier, std::string(1, "abc"[row]));
        if (row == 1) EXPECT_EQ(label->font(), mono);
        else
            EXPECT_EQ(label->font()->fontName(),
                      appkit::Font::fontWithNames({"SFUIText-Regular", "DejaVuSans"}, 12)->fontName())
                << "no font keeps the layout's";
    }

    // Selecting the same row twice reports b only once, and deselecting reports nothing.
    tvc->tableView->selectRow(1);
    tvc->tableView->selectRow(1);
    EXPECT_EQ(listener->clicks, std::vector<std::string>{"b"});
    EXPECT_TRUE(tvc->dataSource[1]->isSelected()) << "the row view writes its selection into the model";
    tvc->tableView->deselectAll();
    EXPECT_EQ(listener->clicks.size(), 1u);
}

// The table lays its rows out at the heights their items give, not at the layout file's 28 points.
TEST(TableViewControllerBase, RowsAreShownAtTheirItemsHeights) {
    auto tvc = std::make_shared<TableViewControllerBase>();
    tvc->view();
    tvc->add(item("short", 20));
    tvc->add(item("tall", 35));
    tvc->tableView->setFrame({0, 0, 148, 55});
    tvc->tableView->layoutSubtreeIfNeeded();
    auto first = tvc->tableView->rowViewAtRow(0), second = tvc->tableView->rowViewAtRow(1);
    ASSERT_TRUE(first && second);
    // With heights of 20 and 35 and the 2-point gap, the row centres lie 10 + 2 + 17.5 = 29.5
    // points apart.
    EXPECT_EQ(first->frame().height(), 20);
    EXPECT_EQ(second->frame().height(), 35);
    // Rows are 2 points apart (the table's intercell spacing, which the height compensation covers).
    EXPECT_EQ(std::abs(first->frame().midY() - second->frame().midY()), 29.5) << "one under the other";
}

// A row view made from its layout file takes the application's layout direction.
TEST(TableRowViewBase, RowViewsFollowTheApplicationsLayoutDirection) {
    // Sets the shared application's direction before each controller loads. The loop ends on
    // left-to-right, which is the direction the application keeps after this test.
    auto app = appkit::Application::shared();
    for (auto direction :
         {appkit::UserInterfaceLayoutDirection::RightToLeft, appkit::UserInterfaceLayoutDirection::LeftToRight}) {
        app->setUserInterfaceLayoutDirection(direction);
        auto tvc = std::make_shared<TableViewControllerBase>();
        tvc->view();
        tvc->add(item("a"));
        auto row = tvc->tableView->rowViewAtRow(0);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->userInterfaceLayoutDirection(), direction);
    }
}

TEST(TableRowViewBase, NibNameAndIdentifierAreTheAskedClassName) {
    // cellViewClass takes both the nib name and the cell identifier from the class name, and a
    // QelMenuItem names QelTableRowView as its cell class.
    auto cls = TableRowViewBase::cellViewClass<QelTableRowView>();
    EXPECT_EQ(cls.NibName(), "QelTableRowView");
    EXPECT_EQ(cls.cellIdentifier(), "QelTableRowView");
    EXPECT_EQ(item("x")->cellClass().className, "QelTableRowView");

    // A row view without a model only changes the platform selection.
    QelTableRowView bare;
    bare.setSelected(true);
    EXPECT_TRUE(bare.isSelected());
}

class PopUpMenuTest : public ViewsTest {
protected:
    // Each test gets a pop-up loaded from the named window layout, with the shared listener as its
    // delegate and two 28-point rows.
    void SetUp() override {
        ViewsTest::SetUp();
        popUp = std::make_shared<PopUpButtonWindowController>(std::string("PopUpButtonWindowBaseController"));
        popUp->delegate = listener;
        for (auto id : {"a", "b"}) popUp->tableViewController->add(item(id));
    }
    void TearDown() override {
        // The local monitor exists only while the pop-up is open, so only a pop-up still open is
        // closed here.
        if (popUp->localMonitorForEvents) popUp->close();
        ViewsTest::TearDown();
    }
    void open() {
        popUp->showWindow(nullptr);
        // setup puts the window at 500,400 and gives the hide button a height of 30 and a width of
        // 100, as the constraint checks in the first test show.
        popUp->setup({500, 400}, 30, 100);
        popUp->window()->layoutIfNeeded();
    }
    // A press and release at a point of `window`, delivered as the application does.
    static void click(const appkit::WindowPtr& window, appkit::Point p,
                      appkit::EventType down = appkit::EventType::LeftMouseDown) {
        // A left press is paired with a left release, and any other press with a right release.
        auto up =
            down == appkit::EventType::LeftMouseDown ? appkit::EventType::LeftMouseUp : appkit::EventType::RightMouseUp;
        window->postEvent(appkit::Event::mouseEvent(down, p, window));
        window->postEvent(appkit::Event::mouseEvent(up, p, window));
        // The posted events are delivered by drain, before the caller checks what they did.
        drain();
    }
    std::shared_ptr<MenuListener> listener = std::make_shared<MenuListener>();
    std::shared_ptr<PopUpButtonWindowController> popUp;
};

TEST_F(PopUpMenuTest, OpensAtThePointStyledAndWithItsRows) {
    open();
    auto w = popUp->window();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    // With its top-left corner at y 400 and its origin at y 280, the window is 120 points tall.
    EXPECT_EQ(w->frame().origin, (appkit::Point{500, 280})) << "top-left corner on the point";
    EXPECT_EQ(w->level(), appkit::kNormalWindowLevel);
    EXPECT_FALSE(w->isOpaque());
    EXPECT_FALSE(w->isMovable());
    EXPECT_FALSE(w->hasShadow());
    EXPECT_TRUE(w->titlebarAppearsTransparent());
    EXPECT_TRUE(w->styleMask() & appkit::WindowStyleMask::FullSizeContentView);
    EXPECT_TRUE(w->standardWindowButton(appkit::WindowButton::Close)->isHidden());
    EXPECT_EQ(w->titleVisibility(), appkit::WindowTitleVisibility::Hidden);
    EXPECT_EQ(bytes(w->backgroundColor()), (std::array<int, 4>{0, 0, 0, 0})) << "a clear background";
    EXPECT_EQ(w->contentView()->layer().borderWidth, 1.0);
    EXPECT_EQ(w->contentView()->layer().cornerRadius, 6.0);
    EXPECT_EQ(bytes(w->contentView()->layer().borderColor), (std::array<int, 4>{0, 0, 0, 38}));
    EXPECT_EQ(bytes(popUp->tableViewController->tableView->backgroundColor()),
              (std::array<int, 4>{213, 213, 213, 255}));
    // Two rows at 30.2 points each make the table 60.4 points tall.
    EXPECT_NEAR(popUp->tableViewController->tableViewHeightConstraint->constant(), 2 * 30.2, 1e-9);
    EXPECT_EQ(popUp->hideButtonWidthConstraint.lock()->constant(), 100);
    EXPECT_EQ(popUp->hideButtonHeightConstraint.lock()->constant(), 30);
    auto hide = popUp->hideButtonOutlet.lock();
    ASSERT_TRUE(hide);
    EXPECT_EQ(hide->kind(), ButtonKind::secondary);
    EXPECT_EQ(bytes(hide->attributedTitle()->foregroundColorAtIndex(0)), (std::array<int, 4>{99, 99, 99, 255}));
    EXPECT_EQ(hide->focusRingType(), appkit::FocusRingType::None);
    EXPECT_TRUE(popUp->localMonitorForEvents);
    EXPECT_TRUE(popUp->globalMonitorForEvents);

    // The rows the table shows are as tall as their items: 28 points each, 2 points apart.
    auto table = popUp->tableViewController->tableView;
    for (long i = 0; i < 2; ++i) {
        auto row = table->rowViewAtRow(i);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->frame().height(), 28) << "row " << i;
    }
    // Row tops are 30 points apart: 28 for the row plus 2 of spacing.
    EXPECT_EQ(std::abs(table->rowViewAtRow(0)->frame().minY() - table->rowViewAtRow(1)->frame().minY()), 30);

    // Closing gives the hide button its focus ring back, and the delegate hears of it once the
    // window is gone.
    popUp->close();
    EXPECT_EQ(hide->focusRingType(), appkit::FocusRingType::Default);
    EXPECT_EQ(listener->windowShownWhenToldOfClose, std::vector<bool>{false});
}

TEST_F(PopUpMenuTest, ClicksInsideKeepItOpenAndReportRowsAndHide) {
    open();
    auto w = popUp->window();
    auto row = popUp->tableViewController->tableView->rowViewAtRow(1);
    ASSERT_TRUE(row);
    // The row's centre is converted to window coordinates, with nullptr as the view, because the
    // mouse events are posted with window points.
    click(w, row->convertPointToView({row->bounds().midX(), row->bounds().midY()}, nullptr));
    click(w, {1, 1}, appkit::EventType::RightMouseDown);  // a transparent corner
    auto hide = popUp->hideButtonOutlet.lock();
    click(w, hide->convertPointToView({hide->bounds().midX(), hide->bounds().midY()}, nullptr));
    // The right click on the transparent corner adds nothing, and none of the three clicks closes
    // the window.
    EXPECT_EQ(listener->calls, (std::vector<std::string>{"item b", "hide"}));
    EXPECT_TRUE(w->isVisible());
}

TEST_F(PopUpMenuTest, AClickElsewhereInThisProgramClosesItAndStillReachesItsTarget) {
    auto other = appkit::Window::make({100, 100, 300, 100});
    auto content = appkit::View::make({0, 0, 300, 100});
    other->setContentView(content);
    auto target = std::make_shared<Target>();
    // The button sends "hit:" to target, through the binding registered at the end of this file.
    auto button = appkit::Button::buttonWithTitle("Go", target, "hit:");
    content->addSubview(button);
    other->makeKeyAndOrderFront(nullptr);
    open();

    // The click lands in the other window: the pop-up closes and tells its delegate, and the same
    // click still presses the button once.
    click(other, {10, 10});
    EXPECT_FALSE(popUp->window()->isVisible());
    EXPECT_EQ(target->hits, 1);
    EXPECT_EQ(listener->calls, std::vector<std::string>{"closed"});
    EXPECT_FALSE(popUp->localMonitorForEvents);
    EXPECT_FALSE(popUp->globalMonitorForEvents);
    click(other, {10, 10});
    EXPECT_EQ(listener->calls.size(), 1u) << "no monitor after close";
}

TEST_F(PopUpMenuTest, OnlyMouseDownsInOtherProgramsCloseIt) {
    open();
    auto app = appkit::Application::shared();
    // Global events model input in other programs: a mouse move and a key press leave the pop-up
    // open, while a right press closes it.
    app->postGlobalEvent(appkit::Event::mouseEvent(appkit::EventType::MouseMoved, {10, 10}, nullptr));
    app->postGlobalEvent(appkit::Event::otherEvent(appkit::EventType::KeyDown, nullptr));
    EXPECT_TRUE(popUp->window()->isVisible());
    app->postGlobalEvent(appkit::Event::mouseEvent(appkit::EventType::RightMouseDown, {10, 10}, nullptr));
    EXPECT_FALSE(popUp->window()->isVisible());
    EXPECT_EQ(listener->calls, std::vector<std::string>{"closed"});

    popUp->close();  // without monitors: still closes and tells the delegate
    EXPECT_EQ(listener->calls, (std::vector<std::string>{"closed", "closed"}));
}

}  // namespace

// Registers Target, naming "NSObject", and binds "hit:" to Target::hit, the action the button in
// the click test sends.
QEL_REGISTER_CLASS(Target, "NSObject");
QEL_REGISTER_BINDINGS(Target) { b.action("hit:", &Target::hit); }
