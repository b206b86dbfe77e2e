// The Extensions drop-down on the fake engine: where it goes under the button, the second click
// and the 350 ms guard on the fake clock, losing the focus, and hiding before a tool starts.
#include "shared/window_names.h"
#include "main/window_events.h"
#include "tabs/tab_commands.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "main/module_links.h"
#include "tabs/tools_menu.h"
#include "tests/unit/support/tabs_app.h"
#include "tools/screenshots.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace quillmont::tabs {
namespace {

using platform::Json;
using platform::Millis;
using platform::Rect;

TEST(ToolsPlacement, RightAlignedUnderTheButtonAndNeverCloserThan8ToTheLeftEdge)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        char const* what;
        int x, y;
        double scale, right;
        Rect expected;
    };
    Case const cases[] = {
        { "scale 1.5", 200, 100, 1.5, 1000, { 1184, 160, 516, 306 } },
        { "scale 1", 0, 0, 1.0, 1000, { 656, 40, 344, 204 } },
        { "right 100: 8 from the left edge", 0, 0, 1.0, 100, { 8, 40, 344, 204 } },
        { "right 352 is exactly the margin", 10, 0, 1.0, 352, { 18, 40, 344, 204 } },
        { "right 353 is one past it", 10, 0, 1.0, 353, { 19, 40, 344, 204 } },
        { "halves round away from zero", 0, 0, 1.0, 354.5, { 11, 40, 344, 204 } },
        { "scale 1.25 rounds each term", 0, 0, 1.25, 100, { 10, 50, 430, 255 } },
        { "negative right", 0, 0, 1.0, -500, { 8, 40, 344, 204 } },
        { "not a number", 30, 5, 1.0, kNaN, { 38, 45, 344, 204 } },
        { "infinity is cut at 32 bits", 0, 0, 1.0, kInf, { kMax, 40, 344, 204 } },
        { "so is the sum", 1000, 0, 1.0, 3e9, { kMax, 40, 344, 204 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tools_placement(c.x, c.y, c.scale, c.right), c.expected);
    }
}

// One portal tab, the tab strip's tool links, and the program's window events.
class ToolsMenu : public testing_support::TabsAppTest {
protected:
    void SetUp() override
    {
        TabsAppTest::SetUp();
        tools::manage_tools(app(), tools_links());
        app().set_window_event_handler(on_window_event);
        app().set_command_handler([](platform::App& app, platform::CommandCall call) {
            if (call.name() != "bar")
                return false;
            auto const caller = call.invoke_caller_view().value();
            bar_command(app, std::move(call), caller);
            return true;
        });
        ASSERT_TRUE(open_tab(app(), "/crm", true).has_value());
        pump();
    }

    bool shown()
    {
        auto const window = app().window_by_label(shared::kToolsWindow);
        return window && window->visible;
    }
    void click(double right)
    {
        open_tools(app(), right);
        pump();
    }
    // The page's "bar" call, answered on the UI thread.
    void page_sends(Json action)
    {
        engine().raise_call(shared::kToolsWindow, "bar", Json { { "action", std::move(action) } }, app().internal_url("tools.html"));
        pump();
    }
};

TEST_F(ToolsMenu, OpensUnderTheButtonBuiltOnceAndShowingTheCurrentState)
{
    EXPECT_FALSE(app().window_by_label(shared::kToolsWindow));
    app().set_window_bounds("main", { 200, 100, 1360, 880 });
    click(1000);
    ASSERT_TRUE(shown());
    auto const window = app().window_by_label(shared::kToolsWindow);
    EXPECT_EQ(window->bounds, (Rect { 856, 140, 344, 204 }));
    EXPECT_TRUE(window->focused);
    EXPECT_EQ(window->options.title, "Extensions");
    EXPECT_FALSE(window->options.decorations);
    EXPECT_FALSE(window->options.resizable);
    EXPECT_TRUE(window->options.always_on_top);
    EXPECT_TRUE(window->options.skip_taskbar);
    auto const page = engine().view(shared::kToolsWindow);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->url, app().internal_url("tools.html"));
    EXPECT_TRUE(page->visible);
    EXPECT_EQ(app().view_by_label(shared::kToolsWindow)->bounds, (Rect { 0, 0, 344, 204 }));
    // The page was given the state just before it showed.
    ASSERT_FALSE(page->evals.empty());
    EXPECT_NE(page->evals.back().find("window.__bar.render({"), std::string::npos);
    EXPECT_NE(page->evals.back().find("\"recording\":null"), std::string::npos);

    // Hidden and opened again further left: the same window, moved.
    hide_tools(app());
    pump();
    advance(Millis(400));
    click(100);
    ASSERT_TRUE(shown());
    EXPECT_EQ(app().window_by_label(shared::kToolsWindow)->bounds, (Rect { 208, 140, 344, 204 }));
}

TEST_F(ToolsMenu, NothingWithoutTheMainWindowOrWhenThePageCannotBeBuilt)
{
    engine().refuse_view(shared::kToolsWindow);
    click(900);
    EXPECT_FALSE(app().window_by_label(shared::kToolsWindow)) << "a window without its page is not kept";

    app().close_window("main");
    pump();
    click(900);
    EXPECT_FALSE(app().window_by_label(shared::kToolsWindow));
}

TEST_F(ToolsMenu, ASecondClickClosesAndTheGuardHoldsFor350Milliseconds)
{
    click(900);
    ASSERT_TRUE(shown());
    click(900);
    EXPECT_FALSE(shown());
    click(900);
    EXPECT_FALSE(shown()) << "the click right after the one that closed it";

    advance(Millis(349));
    click(900);
    EXPECT_FALSE(shown());
    advance(Millis(1));
    click(900);
    EXPECT_TRUE(shown());

    // Hiding a hidden drop-down records nothing: the guard runs from the moment it went away.
    hide_tools(app());
    pump();
    advance(Millis(400));
    hide_tools(app());
    pump();
    click(900);
    EXPECT_TRUE(shown());
}

TEST_F(ToolsMenu, LosingTheFocusHidesItAndTheClickThatTookTheFocusDoesNotReopenIt)
{
    click(900);
    ASSERT_TRUE(shown());
    // The person clicks the Extensions button: the main window takes the focus first...
    app().focus_window("main");
    pump();
    EXPECT_FALSE(shown());
    // ...then the button's action arrives.
    advance(Millis(120));
    engine().raise_call("bar", "bar", Json { { "action", { { "kind", "tools" }, { "right", 900 } } } }, app().internal_url("bar.html"));
    pump();
    EXPECT_FALSE(shown());
    advance(Millis(400));
    click(900);
    EXPECT_TRUE(shown());
}

TEST_F(ToolsMenu, ItsOwnActionsHideItExceptStateAndTool)
{
    click(900);
    ASSERT_TRUE(shown());
    page_sends({ { "kind", "state" } });
    EXPECT_TRUE(shown());
    page_sends({ { "kind", "hideMenu" } });
    EXPECT_FALSE(shown());
    advance(Millis(400));
    click(900);
    page_sends({ { "kind", "side" }, { "open", false } });
    EXPECT_FALSE(shown());
}

TEST_F(ToolsMenu, RunningAToolHidesItBeforeTheToolStarts)
{
    std::atomic<int> pictures { 0 };
    std::atomic<bool> shown_during_picture { false };
    engine().set_devtools_responder([&](std::string const&, std::string const& method, Json const&) -> std::expected<Json, std::string> {
        if (method == "Page.captureScreenshot") {
            auto const window = app().window_by_label(shared::kToolsWindow);
            shown_during_picture = shown_during_picture || (window && window->visible);
            ++pictures;
        }
        return Json::object();
    });
    auto wait_for_picture = [&](int count) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pictures < count && std::chrono::steady_clock::now() < deadline) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pictures == count;
    };

    // From the page: the tool's row.
    click(900);
    ASSERT_TRUE(shown());
    page_sends({ { "kind", "tool" }, { "tool", "screenshot" }, { "mode", "visible" } });
    EXPECT_FALSE(shown());
    ASSERT_TRUE(wait_for_picture(1));

    // From another thread (a command task, the keyboard shortcut): the hiding is posted to the UI
    // thread and the tool starts only after it.
    advance(Millis(400));
    click(900);
    ASSERT_TRUE(shown());
    std::async(std::launch::async, [&] { tools::spawn_tool(app(), "screenshot", "visible"); }).get();
    ASSERT_TRUE(wait_for_picture(2));
    EXPECT_FALSE(shown());
    EXPECT_FALSE(shown_during_picture);
    // It was hidden as the drop-down hides, so the guard holds.
    EXPECT_TRUE(closed_recently(app(), shared::kToolsWindow));
}

}  // namespace
}  // namespace quillmont::tabs
