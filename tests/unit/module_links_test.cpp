// The links between the modules: the test fixtures register the modules through the same calls
// as the program, so a fixture has every link the program has. A fixture that copied the
// registration once left the clickable numbers without their links to the strip and the panel,
// and its numbers then did nothing while the program's worked.
#include "main/run_app.h"
#include "numbers/numbers.h"
#include "platform/engine/fake/fake_engine.h"
#include "side/side.h"
#include "tabs/page_events.h"
#include "tests/unit/support/test_app.h"
#include "tests/unit/support/tools_app.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace quillmont {
namespace {

using platform::App;

// One link the program sets up: `present` tells whether it is set in a given app.
struct Link {
    char const* name;
    std::function<bool(App&)> present;
};

// Each check tests that a std::function link holds a target, or, for tab page events, that some
// listener is registered.
std::vector<Link> program_links()
{
    auto const numbers = [](App& a) -> numbers::NumbersLinks const& { return a.state_of<numbers::Numbers>().links; };
    // The side links are reached through lock_side, not through state_of as the other two are.
    auto const side = [](App& a) -> side::SideLinks const& { return side::lock_side(a).links; };
    auto const tools = [](App& a) -> tools::ToolsLinks const& { return a.state_of<tools::Tools>().links; };
    return {
        { "numbers: active tab", [=](App& a) { return bool(numbers(a).active_tab_label); } },
        { "numbers: created tab views", [=](App& a) { return bool(numbers(a).created_tab_views); } },
        { "numbers: panel intent", [=](App& a) { return bool(numbers(a).panel_intent); } },
        { "side: active tab is a site", [=](App& a) { return bool(side(a).active_tab_is_site); } },
        { "side: relayout", [=](App& a) { return bool(side(a).relayout); } },
        { "side: render bar", [=](App& a) { return bool(side(a).render_bar); } },
        { "side: policy links", [=](App& a) { return bool(side(a).policy_links); } },
        { "side: read page", [=](App& a) { return bool(side(a).read_page); } },
        { "side: open in portal tab", [=](App& a) { return bool(side(a).open_in_portal_tab); } },
        { "side: apply numbers setting", [=](App& a) { return bool(side(a).apply_numbers_setting); } },
        { "tools: active view", [=](App& a) { return bool(tools(a).active_view); } },
        { "tools: active title", [=](App& a) { return bool(tools(a).active_title); } },
        { "tools: notice", [=](App& a) { return bool(tools(a).notice); } },
        { "tools: render bar", [=](App& a) { return bool(tools(a).render_bar); } },
        { "tools: hand-over views", [=](App& a) { return bool(tools(a).hand_over_views); } },
        { "tools: hide tools", [=](App& a) { return bool(tools(a).hide_tools); } },
        { "tabs: the panel follows the tab pages", [](App& a) {
             auto& events = a.state_of<tabs::TabPageEvents>();
             // The listener list is read under its mutex.
             std::lock_guard lock(events.mutex);
             return !events.listeners.empty();
         } },
    };
}

TEST(ModuleLinks, AFixtureHasEveryLinkTheProgramHas)
{
    // The program is built by build_app with the fake engine and desktop integration off.
    auto program = build_app({ .engine = std::make_unique<platform::FakeEngine>(), .desktop_integration = false });
    auto fixture = testing_support::TestApp::create();
    // These two calls register the tab strip and tool states through the same calls the program
    // makes, so the fixture should end up with every link.
    testing_support::manage_tab_strip_states(*fixture.app);
    testing_support::manage_tool_states(*fixture.app);
    // A link the fixture lacks fails only the second expectation, and the trace names it.
    for (auto const& link : program_links()) {
        SCOPED_TRACE(link.name);
        EXPECT_TRUE(link.present(*program));
        EXPECT_TRUE(link.present(*fixture.app));
    }
}

}  // namespace
}  // namespace quillmont
