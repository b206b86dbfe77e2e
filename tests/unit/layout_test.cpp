// The main window's tiling and the open-tabs drop-down with its reopen guard.
#include "shared/window_names.h"
#include "side/side.h"
#include "tabs/layout.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmont::tabs {
namespace {

using platform::Rect;
using testing_support::TabsAppTest;

// Each input is window width and height, scale, the side panel's slide out of 1000, whether the
// slide is animating, and whether the tab is a site. Sites get the address bar and portal tabs do
// not. An empty side_shown means the panel's visibility is left as it is.
TEST(PlanLayout, TilesTheClientArea)
{
    struct Case {
        char const* name;
        LayoutInput input;
        Rect bar, nav, side, tab;
        bool nav_shown;
        std::optional<bool> side_shown;
    };
    // At scale 1.5 the logical sizes 42, 40 and 400 become 63, 60 and 600. The tab starts at 63 +
    // 60 = 123 and is 1600 − 600 = 1000 wide.
    Case const cases[] = {
        { "scale 1.5, site, side open", { 1600, 900, 1.5, 1000, false, true },
            { 0, 0, 1600, 63 }, { 0, 63, 1000, 60 }, { 1000, 63, 600, 837 }, { 0, 123, 1000, 777 }, true, true },
        { "width 799: no room for the side panel", { 799, 600, 1.0, 1000, false, true },
            { 0, 0, 799, 42 }, { 0, 42, 799, 40 }, { 799, 42, 400, 558 }, { 0, 82, 799, 518 }, true, false },
        { "width 800: the side panel shows", { 800, 600, 1.0, 1000, false, true },
            { 0, 0, 800, 42 }, { 0, 42, 400, 40 }, { 400, 42, 400, 558 }, { 0, 82, 400, 518 }, true, true },
        { "portal tab: no address bar", { 1360, 880, 1.0, 0, false, false },
            { 0, 0, 1360, 42 }, { 0, 42, 1360, 1 }, { 1360, 42, 400, 838 }, { 0, 42, 1360, 838 }, false, false },
        { "half slid, closing", { 1360, 880, 1.0, 500, true, true },
            { 0, 0, 1360, 42 }, { 0, 42, 1160, 40 }, { 1160, 42, 400, 838 }, { 0, 82, 1160, 798 }, true, true },
        { "closed, still animating: left alone", { 1360, 880, 1.0, 0, true, true },
            { 0, 0, 1360, 42 }, { 0, 42, 1360, 40 }, { 1360, 42, 400, 838 }, { 0, 82, 1360, 798 }, true, std::nullopt },
        { "shorter than the bar", { 300, 30, 1.0, 0, false, true },
            { 0, 0, 300, 30 }, { 0, 30, 300, 1 }, { 300, 30, 300, 1 }, { 0, 30, 300, 1 }, false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const plan = plan_layout(c.input);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->bar, c.bar);
        EXPECT_EQ(plan->nav, c.nav);
        EXPECT_EQ(plan->side, c.side);
        EXPECT_EQ(plan->tab, c.tab);
        EXPECT_EQ(plan->nav_shown, c.nav_shown);
        EXPECT_EQ(plan->side_shown, c.side_shown);
    }
    // A zero height yields no plan, which is how a minimized window is told apart.
    EXPECT_FALSE(plan_layout({ 0, 0, 1.0 }));
    EXPECT_FALSE(plan_layout({ 1360, 0, 1.0 }));
}

TEST(ToPhysical, RoundsHalfAwayFromZeroAndNeverBelowZero)
{
    // 42 × 1.25 is 52.5, and rounding it away from zero gives 53.
    EXPECT_EQ(to_physical(42, 1.25), 53);  // 52.5
    EXPECT_EQ(to_physical(40, 1.5), 60);
    EXPECT_EQ(to_physical(-3, 1.0), 0);
}

TEST(MenuGeometry, HeightFollowsTheTabsAndTheLeftEdgeStaysInside)
{
    struct Size {
        std::size_t tabs;
        int height;
    };
    // The height is 56 for no tabs plus 52 per tab, so 3 tabs give 212. It stops growing at 7
    // rows, or 420.
    for (auto const& c : { Size { 0, 56 }, Size { 3, 212 }, Size { 7, 420 }, Size { 10, 420 } }) {
        SCOPED_TRACE(c.tabs);
        EXPECT_EQ(menu_size(c.tabs), (Rect { 0, 0, 340, c.height }));
    }
    struct Left {
        double x;
        double width;
        double left;
    };
    // The menu is 340 wide with an 8-pixel margin. For x 2000 in a 1360 window the left edge is
    // 1360 − 340 − 8 = 1012. A window too narrow for the menu and a NaN x both give 8. A NaN width
    // keeps x as it is.
    for (auto const& c : { Left { 2000, 1360, 1012 }, Left { -50, 1360, 8 }, Left { 500, 300, 8 }, Left { 100, 1360, 100 },
             Left { std::nan(""), 1360, 8 }, Left { 2000, std::nan(""), 2000 } }) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(menu_left(c.x, c.width), c.left);
    }
}

class Layout : public TabsAppTest {
protected:
    Rect bounds_of(std::string const& label) { return app().view_by_label(label)->bounds; }
};

// The nav view starts hidden with placeholder bounds, and the layout sets them. Both tabs get the
// same rectangle.
TEST_F(Layout, PlacesEveryViewOfMainAndTheNavOnlyAboveSites)
{
    // The side panel is closed here: its room is the slide's to give.
    side::lock_side(app()).shown = side::SideChoice::Hidden;
    ASSERT_TRUE(app().build_child_view("main", { .label = "nav", .url = "nav.html", .bounds = { 0, 42, 1, 40 }, .visible = false }).has_value());
    ASSERT_TRUE(open_tab(app(), "/crm", true));
    ASSERT_TRUE(open_tab(app(), "https://example.com/", true));
    pump();
    EXPECT_EQ(bounds_of("bar"), (Rect { 0, 0, 1360, 42 }));
    EXPECT_EQ(bounds_of("nav"), (Rect { 0, 42, 1360, 40 }));
    EXPECT_TRUE(app().view_by_label("nav")->visible);
    EXPECT_EQ(bounds_of("tab-2"), (Rect { 0, 82, 1360, 798 }));
    EXPECT_EQ(bounds_of("tab-1"), bounds_of("tab-2"));

    // Tab 1 is /crm, which is not a site, so the nav is hidden and the tab rises to the bar.
    activate_tab(app(), 1);
    pump();
    EXPECT_FALSE(app().view_by_label("nav")->visible);
    EXPECT_EQ(bounds_of("tab-1"), (Rect { 0, 42, 1360, 838 }));

    // A minimized window leaves every bound as it was.
    layout_views(app(), 0, 0);
    pump();
    EXPECT_EQ(bounds_of("tab-1"), (Rect { 0, 42, 1360, 838 }));
}

TEST_F(Layout, SidePanelTakesItsShareOfTheWidth)
{
    ASSERT_TRUE(app().build_child_view("main", { .label = "side", .url = "about:blank", .bounds = { 0, 0, 1, 1 }, .visible = false }).has_value());
    ASSERT_TRUE(open_tab(app(), "https://example.com/", true));
    {
        // The fraction is written under the side panel's mutex, and relayout_main reads it
        // afterwards.
        auto& side = app().state_of<side::Side>();
        std::lock_guard lock(side.mutex);
        side.fraction = 1000;
    }
    relayout_main(app());
    pump();
    // A fraction of 1000 slides the whole 400-wide panel in, leaving 960 for the tab.
    EXPECT_EQ(bounds_of("side"), (Rect { 960, 42, 400, 838 }));
    EXPECT_TRUE(app().view_by_label("side")->visible);
    EXPECT_EQ(bounds_of("tab-1").width, 960);
}

class TabsMenu : public TabsAppTest {
protected:
    bool menu_shown()
    {
        auto const menu = app().window_by_label(shared::kMenuWindow);
        return menu && menu->visible;
    }
    void click(double x)
    {
        open_tabs_menu(app(), x);
        pump();
    }
};

TEST_F(TabsMenu, OpensUnderTheBarSizedForTheTabs)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(open_tab(app(), "/crm", true));
    app().set_window_bounds("main", { 100, 50, 1360, 880 });
    click(2000);
    ASSERT_TRUE(menu_shown());
    // x 1112 is the window's left edge at 100 plus menu_left(2000, 1360) = 1012. A height of 212
    // fits 3 tabs.
    EXPECT_EQ(app().window_by_label(shared::kMenuWindow)->bounds, (Rect { 1112, 90, 340, 212 }));
    EXPECT_TRUE(app().window_by_label(shared::kMenuWindow)->focused);
    auto const page = engine().view(shared::kMenuWindow);
    ASSERT_TRUE(page && !page->evals.empty());
    // The menu page receives the tab list as JSON through its render call.
    EXPECT_NE(page->evals.back().find("window.__bar.render({\"tabs\":[{\"id\":1"), std::string::npos);
}

TEST_F(TabsMenu, ASecondClickClosesAndTheGuardHoldsFor350Milliseconds)
{
    click(10);
    ASSERT_TRUE(menu_shown());
    // The second click hides the menu, and the third, with no time passed, hits the reopen guard.
    click(10);
    EXPECT_FALSE(menu_shown());
    click(10);
    EXPECT_FALSE(menu_shown());

    // The drop-down hid itself (it lost the focus to the tabs button) and the click arrives later.
    advance(platform::Millis(400));
    click(10);
    ASSERT_TRUE(menu_shown());
    hide_tabs_menu(app());
    // 349 ms after hide is still inside the 350 ms guard, and 400 ms in total is past it.
    advance(platform::Millis(349));
    click(10);
    EXPECT_FALSE(menu_shown());
    advance(platform::Millis(51));
    click(10);
    EXPECT_TRUE(menu_shown());
}

// Hiding a menu that is already hidden does not refresh its close time, so the guard does not
// block the next click. Other windows keep their own records.
TEST_F(TabsMenu, HidingAHiddenDropDownRecordsNothing)
{
    click(10);
    hide_tabs_menu(app());
    advance(platform::Millis(400));
    hide_tabs_menu(app());
    EXPECT_FALSE(closed_recently(app(), shared::kMenuWindow));
    click(10);
    EXPECT_TRUE(menu_shown());
    EXPECT_FALSE(closed_recently(app(), shared::kToolsWindow));
}

}  // namespace
}  // namespace quillmont::tabs
