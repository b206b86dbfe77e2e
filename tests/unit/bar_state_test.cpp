// The title bar's state: what a tab shows, the whole view and its JSON form, the notice's five
// seconds on the fake clock, and the push into the bar pages that exist.
#include "shared/window_names.h"
#include "side/side.h"
#include "tabs/bar_state.h"
#include "tabs/tabs.h"
#include "tests/unit/support/tabs_app.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmont::tabs {
namespace {

using platform::Json;
using testing_support::TabsAppTest;

// Builds a portal tab whose id is always 1 and whose url is always "/crm", so only the title
// differs, and every expected row below can say .id = 1.
Tab portal_tab(std::string title)
{
    Tab tab;
    tab.id = 1;
    tab.title = std::move(title);
    tab.url = "/crm";
    return tab;
}

// Each row pairs an input Tab with the exact BarTab that display_tab must give, and the row's text
// names the case being checked.
TEST(DisplayTab, NamesWorkspacesAndColours)
{
    struct Row {
        char const* what;
        Tab tab;
        BarTab shown;
    };
    // Takes the tab by value, lets the lambda edit that copy and returns it, so a row can start
    // from portal_tab and set extra fields inline.
    auto with = [](Tab tab, auto change) {
        change(tab);
        return tab;
    };
    // For example, "(2) Acme · Inbox" must drop the leading counter and split at the separator,
    // giving page "Inbox" and workspace "Acme". "Inbox · Inbox" has matching halves and gives page
    // "Quillmont" with workspace "Inbox". A saved colour shows only when the saved workspace
    // equals the workspace read from the title.
    std::vector<Row> const rows {
        { "counter and separator", portal_tab("(2) Acme \u00b7 Inbox"), { .id = 1, .page = "Inbox", .workspace = "Acme" } },
        { "product name as the first part", with(portal_tab("Quillmont \u00b7 Inbox"), [](Tab& t) { t.saved_workspace = "Beta"; t.saved_color = "#111"; }),
            { .id = 1, .page = "Inbox", .workspace = "Beta", .color = "#111" } },
        { "the last separator splits", portal_tab("Acme \u00b7 Sales \u00b7 Inbox"), { .id = 1, .page = "Inbox", .workspace = "Acme \u00b7 Sales" } },
        { "both halves alike", portal_tab("Inbox \u00b7 Inbox"), { .id = 1, .page = "Quillmont", .workspace = "Inbox" } },
        { "no closing bracket", portal_tab("(abc"), { .id = 1, .page = "(abc" } },
        { "the portal's info wins", with(portal_tab("Acme \u00b7 Inbox"), [](Tab& t) { t.page = "Tasks"; t.workspace = "Beta"; t.color = ""; t.saved_color = "#222"; }),
            { .id = 1, .page = "Tasks", .workspace = "Beta" } },
        { "saved colour only for the saved workspace", with(portal_tab("Acme \u00b7 Inbox"), [](Tab& t) { t.saved_workspace = "Acme"; t.saved_color = "#333"; t.section = "inbox"; }),
            { .id = 1, .page = "Inbox", .workspace = "Acme", .color = "#333", .section = "inbox" } },
        { "call copied", with(portal_tab(""), [](Tab& t) { t.call = Call { .state = "live" }; }),
            { .id = 1, .page = "Quillmont", .call = Call { .state = "live" } } },
        { "web site with a blank title", with(Tab { .url = "https://www.www.example.com/x", .title = "   ", .id = 2, .site = true }, [](Tab&) {}),
            { .id = 2, .page = "example.com", .workspace = "example.com", .site = true } },
        { "web site without a host", Tab { .url = "about:blank", .id = 3, .site = true }, { .id = 3, .site = true } },
    };
    for (auto const& row : rows) {
        // Labels any failure with the row's text, since all rows share the single expectation
        // below.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(display_tab(row.tab), row.shown);
    }
}

// The expected text pins the exact form. Quotes are escaped, "é" stays as raw UTF-8 and a NaN
// recording is written as null. Unset values such as dark and notice are also null, and defaults
// like max 12 are still written.
TEST(WriteBarView, CompactWithTheKeysInOrder)
{
    BarView view {
        .tabs = { BarTab { .id = 1, .page = "Ann \"<b>\"", .workspace = "Caf\u00e9", .call = Call { .state = "ringing", .since = 5.0 } } },
        .active = 1,
        .maximized = true,
        .recording = NAN,
    };
    std::string text;
    // A failed write stops the test here, so the string comparison never runs on partial text.
    ASSERT_TRUE(write_bar_view(view, text));
    EXPECT_EQ(text,
        "{\"tabs\":[{\"id\":1,\"page\":\"Ann \\\"<b>\\\"\",\"workspace\":\"Caf\u00e9\",\"color\":\"\","
        "\"call\":{\"state\":\"ringing\",\"caller\":\"\",\"workspace\":\"\",\"since\":5.0},\"site\":false,\"section\":\"\"}],"
        "\"active\":1,\"dark\":null,\"max\":12,\"maximized\":true,\"notice\":null,\"recording\":null,"
        "\"site\":false,\"side\":false,\"url\":\"\",\"loading\":false}");
}

// The fixture supplies app(), engine() and advance(), which moves the fake clock.
class BarState : public TabsAppTest { };

TEST_F(BarState, ViewOfTheActiveTab)
{
    // The recording is set before any tab exists, and the empty view is still expected to report
    // its start time of 1.7e12.
    app().manage_state<tools::Tools>().recording = tools::ActiveRecording { .tab = "tab-1", .started = 1.7e12 };
    {
        // The braces drop the tabs guard before build_bar_view reads the same state.
        auto tabs = lock_tabs(app());
        tabs->active = 9;
    }
    // No tab has id 9, yet the view still reports active 9 with an empty tab list.
    auto empty = build_bar_view(app(), false);
    // The panel is wanted until the person closes it.
    EXPECT_EQ(empty, (BarView { .active = 9, .recording = 1.7e12, .side = true }));
    {
        auto tabs = lock_tabs(app());
        tabs->tabs.push_back(Tab { .label = "tab-1", .url = "/crm", .id = 1, .loading = true });
        tabs->tabs.push_back(Tab { .label = "tab-2", .url = "https://example.com/", .id = 2, .site = true });
        tabs->active = 1;
        tabs->dark = false;
    }
    // The second argument comes back as maximized. Although the active tab's url is "/crm", a
    // portal tab is expected to show an empty url and site false.
    auto portal = build_bar_view(app(), true);
    EXPECT_TRUE(portal.loading);
    EXPECT_FALSE(portal.site);
    EXPECT_EQ(portal.url, "");
    EXPECT_EQ(portal.dark, false);
    EXPECT_TRUE(portal.maximized);
    EXPECT_EQ(portal.tabs.size(), 2u);
    {
        auto tabs = lock_tabs(app());
        tabs->active = 2;
    }
    // Switching to the site tab makes the view show its url and site flag, and loading comes from
    // that tab, so it is false here.
    auto site = build_bar_view(app(), false);
    EXPECT_TRUE(site.site);
    EXPECT_FALSE(site.loading);
    EXPECT_EQ(site.url, "https://example.com/");
    // The panel button follows the person's choice.
    side::set_side_shown(app(), false);
    EXPECT_FALSE(build_bar_view(app(), false).side);
}

// The notice is checked at 4900 ms, at exactly 5000 ms, and at 5100 ms, when it must be gone.
TEST_F(BarState, NoticeIsShownForFiveSecondsThenDropped)
{
    set_notice(app(), "Link copied.");
    EXPECT_EQ(build_bar_view(app(), false).notice, "Link copied.");
    advance(platform::Millis(4900));
    EXPECT_EQ(build_bar_view(app(), false).notice, "Link copied.");
    advance(platform::Millis(100));
    // Exactly five seconds old still counts.
    EXPECT_EQ(build_bar_view(app(), false).notice, "Link copied.");
    advance(platform::Millis(100));
    EXPECT_EQ(build_bar_view(app(), false).notice, std::nullopt);
    {
        auto tabs = lock_tabs(app());
        // Building the view after the notice expires also clears the stored notice, not only the
        // value shown.
        EXPECT_FALSE(tabs->notice);
    }
    // A new notice starts its own five seconds.
    set_notice(app(), "One");
    advance(platform::Millis(3000));
    // "Two" is set 3000 ms after "One" and checked 4000 ms later. At 7000 ms in total "One" would
    // have expired, so "Two" must have its own timer.
    set_notice(app(), "Two");
    advance(platform::Millis(4000));
    EXPECT_EQ(build_bar_view(app(), false).notice, "Two");
}

TEST_F(BarState, RenderPushesIntoTheBarPagesThatExist)
{
    // Setting a notice by itself pushes a render into the bar page, with no explicit render_bar
    // call.
    set_notice(app(), "</script><b>x</b>");
    auto const bar = engine().view("bar");
    // Later lines read evals.back(), so an empty list must stop the test first.
    ASSERT_TRUE(bar && !bar->evals.empty());
    auto const& script = bar->evals.back();
    EXPECT_TRUE(script.starts_with("window.__bar && window.__bar.render({\"tabs\":[]")) << script;
    EXPECT_TRUE(script.ends_with("\"loading\":false})"));
    // Only `bar` exists here: the drop-downs and the address bar are skipped without failing.
    for (char const* missing : { shared::kMenuWindow, shared::kToolsWindow, shared::kNavView })
        EXPECT_FALSE(engine().view(missing));

    // Once a "nav" view exists, render_bar must send it the same script that the bar page
    // receives.
    ASSERT_TRUE(app().build_child_view("main", { .label = "nav", .url = "nav.html" }).has_value());
    render_bar(app());
    EXPECT_EQ(engine().view("nav")->evals.back(), engine().view("bar")->evals.back());
}

}  // namespace
}  // namespace quillmont::tabs
