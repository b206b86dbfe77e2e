// The bar and tab commands on the fake engine: every bar action and every tab action as a table of
// action -> effect on the strip and on the state pushed into the title bar; the hide rules of the
// drop-downs; the window buttons; the readers' refusals with their texts.
#include "shared/address_rules.h"
#include "shared/caller_checks.h"
#include "shared/window_names.h"
#include "tabs/bar_action.h"
#include "tabs/bar_key.h"
#include "tabs/bar_state.h"
#include "tabs/layout.h"
#include "tabs/tab_commands.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "tools/tools.h"
#include "tests/unit/support/tabs_app.h"
#include "tests/unit/support/tools_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <functional>

namespace quillmont::tabs {
namespace {

using platform::Json;
using testing_support::TabsAppTest;

std::string answer_text(platform::CallAnswer const& answer)
{
    if (auto const* value = std::get_if<platform::AnswerJson>(&answer))
        return "= " + value->dump();
    if (std::holds_alternative<platform::CallBytes>(answer))
        return "bytes";
    return std::get<platform::CallError>(answer).text;
}

// Three tabs: a portal tab, a web site and a second portal tab, the last one active; the four bar
// pages on their built-in pages. The command bodies run on the UI thread, as the tests pump it.
class BarCommands : public TabsAppTest {
protected:
    void SetUp() override
    {
        TabsAppTest::SetUp();
        ASSERT_TRUE(app().build_child_view("main", { .label = "nav", .url = "nav.html", .bounds = { 0, 42, 1360, 40 } }).has_value());
        for (char const* label : { "tools" }) {
            ASSERT_TRUE(app().create_window({ .label = label, .visible = false }).has_value());
            ASSERT_TRUE(app().build_child_view(label, { .label = label, .url = std::string(label) + ".html" }).has_value());
        }
        app().set_command_handler([](platform::App& app, platform::CommandCall call) {
            auto const body = call.name() == "bar" ? bar_command : call.name() == "tab" ? tab_command : nullptr;
            if (!body)
                return false;
            auto const caller = call.invoke_caller_view().value();
            body(app, std::move(call), caller);
            return true;
        });
        for (std::string target : { "/crm", "https://example.com/", "/crm/deals" })
            ASSERT_TRUE(open_tab(app(), target, true).has_value());
        pump();
    }

    std::string call(std::string const& view, std::string const& command, Json action, std::string frame_url)
    {
        auto const id = engine().raise_call(view, command, Json { { "action", std::move(action) } }, std::move(frame_url));
        pump();
        for (auto const& answer : engine().answers())
            if (answer.call_id == id)
                return answer_text(answer.answer);
        return "(no answer)";
    }
    std::string bar(Json action, std::string const& from = "bar")
    {
        return call(from, "bar", std::move(action), shared::internal_origin() + "/" + from + ".html");
    }
    std::string tab(std::string const& from, Json action, std::string const& path = "/crm")
    {
        return call(from, "tab", std::move(action), shared::portal_origin() + path);
    }

    std::vector<std::uint32_t> pushed_ids()
    {
        std::vector<std::uint32_t> ids;
        auto const view = pushed("bar");
        for (auto const& entry : view["tabs"])
            ids.push_back(entry["id"].get<std::uint32_t>());
        return ids;
    }
    std::vector<std::uint32_t> ids()
    {
        auto tabs = lock_tabs(app());
        std::vector<std::uint32_t> out;
        for (auto const& entry : tabs->tabs)
            out.push_back(entry.id);
        return out;
    }
    Tab tab_copy(std::uint32_t id)
    {
        auto tabs = lock_tabs(app());
        auto const* found = tabs->find(id);
        return found ? *found : Tab {};
    }
    void set_call(std::uint32_t id, std::string state)
    {
        auto tabs = lock_tabs(app());
        tabs->find(id)->call = Call { .state = std::move(state), .caller = "Ann" };
    }
    bool evaluated(std::string const& label, std::string const& script)
    {
        auto const view = engine().view(label);
        return view && std::ranges::find(view->evals, script) != view->evals.end();
    }
    bool window_flag(std::string const& label, bool platform::WindowState::*flag)
    {
        auto const window = app().window_by_label(label);
        return window && (*window).*flag;
    }
};

struct ActionRow {
    char const* what;
    Json action;
    std::string answer;  // "= null" unless the action answers otherwise
    std::vector<std::uint32_t> strip;
    std::uint32_t active;
    std::function<void()> prepare {};
};

TEST_F(BarCommands, EachActionTakesEffectOnTheStripAndIsPushedToTheBar)
{
    std::vector<ActionRow> const rows {
        { "new opens a portal tab at the end, active", { { "kind", "new" } }, "= null", { 1, 2, 3, 4 }, 4 },
        { "select", { { "kind", "select" }, { "id", 1 } }, "= null", { 1, 2, 3 }, 1 },
        { "select of a gone tab", { { "kind", "select" }, { "id", 42 } }, "= null", { 1, 2, 3 }, 3 },
        { "closeTab of the active tab activates its right-hand neighbour, or the last",
            { { "kind", "closeTab" }, { "id", 3 } }, "= null", { 1, 2 }, 2 },
        { "closeTab of a background tab", { { "kind", "closeTab" }, { "id", 1 } }, "= null", { 2, 3 }, 3 },
        { "move to the front", { { "kind", "move" }, { "id", 3 }, { "to", 0 } }, "= null", { 3, 1, 2 }, 3 },
        { "move past the end lands last", { { "kind", "move" }, { "id", 1 }, { "to", 99 } }, "= null", { 2, 3, 1 }, 3 },
        { "key 1", { { "kind", "key" }, { "key", "1" } }, "= null", { 1, 2, 3 }, 1 },
        { "key 5 beyond the strip", { { "kind", "key" }, { "key", "5" } }, "= null", { 1, 2, 3 }, 3 },
        { "key 9 is the last tab", { { "kind", "key" }, { "key", "9" } }, "= null", { 1, 2, 3 }, 3,
            [this] { activate_tab(app(), 1); } },
        { "key next wraps to the first", { { "kind", "key" }, { "key", "next" } }, "= null", { 1, 2, 3 }, 1 },
        { "key prev wraps to the last", { { "kind", "key" }, { "key", "prev" } }, "= null", { 1, 2, 3 }, 3,
            [this] { activate_tab(app(), 1); } },
        { "key close closes the active tab", { { "kind", "key" }, { "key", "close" } }, "= null", { 1, 2 }, 2 },
        { "key new", { { "kind", "key" }, { "key", "new" } }, "= null", { 1, 2, 3, 4 }, 4 },
        { "an unknown key name does nothing", { { "kind", "key" }, { "key", "Close" } }, "= null", { 1, 2, 3 }, 3 },
        { "answer goes to the ringing tab", { { "kind", "answer" } }, "= null", { 1, 2, 3 }, 2,
            [this] { set_call(2, "ringing"); } },
        { "showCall goes to the first tab with a call", { { "kind", "showCall" } }, "= null", { 1, 2, 3 }, 1,
            [this] { set_call(1, "live"); set_call(2, "ringing"); } },
        { "answer without a call does nothing", { { "kind", "answer" } }, "= null", { 1, 2, 3 }, 3 },
        { "tabMenu has no menu yet", { { "kind", "tabMenu" }, { "id", 1 } }, "= null", { 1, 2, 3 }, 3 },
        { "tool with an unknown tool", { { "kind", "tool" }, { "tool", "crop" } }, "unknown tool", { 1, 2, 3 }, 3 },
        { "window with an unknown op", { { "kind", "window" }, { "op", "fullscreen" } }, "unknown window action", { 1, 2, 3 }, 3 },
        { "side", { { "kind", "side" }, { "open", true } }, "= null", { 1, 2, 3 }, 3 },
        { "copyLink", { { "kind", "copyLink" } }, "= null", { 1, 2, 3 }, 3 },
        { "tools", { { "kind", "tools" }, { "right", 900.5 } }, "= null", { 1, 2, 3 }, 3 },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from the same three tabs.
        if (&row != &rows.front()) {
            TearDown();
            SetUp();
        }
        if (row.prepare)
            row.prepare();
        pump();
        EXPECT_EQ(bar(row.action), row.answer);
        EXPECT_EQ(ids(), row.strip);
        EXPECT_EQ(active(), row.active);
        // Every change reaches the title bar and the address bar in one push of the whole state.
        EXPECT_EQ(pushed_ids(), row.strip);
        EXPECT_EQ(pushed("bar")["active"], row.active);
        EXPECT_EQ(pushed("nav"), pushed("bar"));
    }
}

TEST_F(BarCommands, ActionsThatRunScriptsInTheActiveTab)
{
    set_call(2, "ringing");
    EXPECT_EQ(bar({ { "kind", "key" }, { "key", "reload" } }), "= null");
    EXPECT_TRUE(evaluated("tab-3", "location.reload()"));
    EXPECT_EQ(bar({ { "kind", "key" }, { "key", "back" } }), "= null");
    EXPECT_TRUE(evaluated("tab-3", "history.back()"));
    EXPECT_EQ(bar({ { "kind", "search" } }), "= null");
    EXPECT_TRUE(evaluated("tab-3", kOpenSearchScript));
    EXPECT_TRUE(engine().view("tab-3")->focused);

    // Showing the call only goes there; answering also tells the portal page to pick it up.
    EXPECT_EQ(bar({ { "kind", "showCall" } }), "= null");
    EXPECT_FALSE(evaluated("tab-2", kAnswerCallScript));
    EXPECT_EQ(bar({ { "kind", "answer" } }), "= null");
    EXPECT_TRUE(evaluated("tab-2", kAnswerCallScript));
    // A live call is not answered again.
    set_call(2, "live");
    activate_tab(app(), 1);
    pump();
    auto const before = engine().view("tab-2")->evals.size();
    EXPECT_EQ(bar({ { "kind", "answer" } }), "= null");
    EXPECT_EQ(active(), 2u);
    EXPECT_EQ(engine().view("tab-2")->evals.size(), before);

    // With a live call before it in the strip, the ringing call is the one answered.
    set_call(3, "ringing");
    EXPECT_EQ(bar({ { "kind", "answer" } }), "= null");
    EXPECT_EQ(active(), 3u);
    EXPECT_TRUE(evaluated("tab-3", kAnswerCallScript));
    EXPECT_EQ(engine().view("tab-2")->evals.size(), before);
}

TEST_F(BarCommands, StateAnswersTheWholeViewFromEveryBarPage)
{
    for (char const* from : { "bar", "nav", "tools" }) {
        SCOPED_TRACE(from);
        auto const answer = bar({ { "kind", "state" } }, from);
        ASSERT_TRUE(answer.starts_with("= ")) << answer;
        auto const view = Json::parse(answer.substr(2));
        EXPECT_EQ(view["tabs"].size(), 3u);
        EXPECT_EQ(view["active"], 3);
        EXPECT_EQ(view["max"], 12);
        EXPECT_EQ(view["tabs"][1]["workspace"], "example.com");
        EXPECT_EQ(view["site"], false);
    }
    // Not from a portal tab, nor from a bar view that shows a page other than the app's own.
    EXPECT_EQ(tab("tab-1", Json::object()).find("missing field `kind`") != std::string::npos, true);
    EXPECT_EQ(call("tab-1", "bar", { { "kind", "state" } }, shared::portal_origin() + "/crm"), shared::kOnlyTitleBarText);
    EXPECT_EQ(call("bar", "bar", { { "kind", "state" } }, "https://example.com/bar.html"), shared::kOnlyTitleBarText);
}

// A page that asks for the state gets the very text a push carries, members in their declared
// order ("tabs" first), not re-sorted by name on the way.
TEST_F(BarCommands, TheStateAnswerIsThePushedTextInItsOrder)
{
    render_bar(app());
    pump();
    // A copy: the engine hands out a copy of its view, gone at the end of this line.
    auto const script = engine().view("bar")->evals.back();
    auto const open = script.find("render(");
    ASSERT_NE(open, std::string::npos);
    auto const text = script.substr(open + 7, script.size() - open - 8);
    ASSERT_TRUE(text.starts_with(R"({"tabs":[{"id":1,)")) << text;
    EXPECT_EQ(bar({ { "kind", "state" } }), "= " + text);
}

TEST_F(BarCommands, DropDownsCloseBeforeTheirActionsExceptForState)
{
    auto menu_shown = [&] { return window_flag(shared::kMenuWindow, &platform::WindowState::visible); };
    open_tabs_menu(app(), 10);
    pump();
    ASSERT_TRUE(menu_shown());
    ASSERT_TRUE(app().view_by_label(shared::kMenuWindow));
    EXPECT_TRUE(bar({ { "kind", "state" } }, shared::kMenuWindow).starts_with("= {"));
    EXPECT_TRUE(menu_shown());
    EXPECT_EQ(bar({ { "kind", "select" }, { "id", 1 } }, shared::kMenuWindow), "= null");
    EXPECT_FALSE(menu_shown());
    EXPECT_EQ(active(), 1u);
    // The menu page gets every push as well.
    EXPECT_EQ(pushed(shared::kMenuWindow)["active"], 1);

    advance(platform::Millis(400));
    EXPECT_EQ(bar({ { "kind", "menu" }, { "x", 512 } }), "= null");
    EXPECT_TRUE(menu_shown());
    EXPECT_EQ(bar({ { "kind", "hideMenu" } }, shared::kMenuWindow), "= null");
    EXPECT_FALSE(menu_shown());
}

TEST_F(BarCommands, WindowButtons)
{
    auto maximised = [&] { return window_flag("main", &platform::WindowState::maximised); };
    EXPECT_EQ(bar({ { "kind", "window" }, { "op", "maximize" } }), "= null");
    EXPECT_TRUE(maximised());
    EXPECT_EQ(pushed("bar")["maximized"], true);
    EXPECT_EQ(bar({ { "kind", "window" }, { "op", "maximize" } }), "= null");
    EXPECT_FALSE(maximised());
    EXPECT_EQ(pushed("bar")["maximized"], false);

    EXPECT_EQ(bar({ { "kind", "window" }, { "op", "minimize" } }), "= null");
    EXPECT_TRUE(window_flag("main", &platform::WindowState::minimised));
    EXPECT_EQ(bar({ { "kind", "window" }, { "op", "drag" } }), "= null");

    // A close request: without a handler that keeps the window, the window goes, and the bar
    // then has nothing to act on.
    std::vector<platform::WindowEventKind> seen;
    app().set_window_event_handler([&](platform::App&, platform::WindowEvent& event) { seen.push_back(event.kind); });
    EXPECT_EQ(bar({ { "kind", "window" }, { "op", "close" } }), "= null");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), platform::WindowEventKind::CloseRequested);
    EXPECT_FALSE(app().window_by_label("main"));
    EXPECT_EQ(bar({ { "kind", "state" } }, shared::kToolsWindow), kNoMainWindow);
}

TEST_F(BarCommands, ScreenshotToolRunsOnTheActivePage)
{
    testing_support::manage_tool_states(app());
    // The browser has no picture to give: the tool says so in the title bar.
    engine().set_devtools_responder([](std::string const&, std::string const&, Json const&) -> std::expected<Json, std::string> {
        return Json::object();
    });
    EXPECT_EQ(bar({ { "kind", "tool" }, { "tool", "screenshot" } }, shared::kToolsWindow), "= null");
    // The tool runs on a thread of its own; its notice arrives when it is done.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pushed("bar")["notice"] != "The page picture came back empty." && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pump();
    }
    EXPECT_EQ(pushed("bar")["notice"], "The page picture came back empty.");
}

TEST(ReadBarAction, ReadsEveryKindWithItsFields)
{
    struct Row {
        Json value;
        BarAction expected;
    };
    std::vector<Row> const rows {
        { { { "kind", "state" }, { "extra", 1 } }, bar::State {} },
        { { { "kind", "new" } }, bar::New {} },
        { { { "kind", "newWeb" } }, bar::NewWeb {} },
        { { { "kind", "select" }, { "id", 4294967295u } }, bar::Select { 4294967295u } },
        { { { "kind", "closeTab" }, { "id", 0 } }, bar::CloseTab { 0 } },
        { { { "kind", "move" }, { "id", 2 }, { "to", 5 } }, bar::Move { 2, 5 } },
        { { { "kind", "key" }, { "key", "reload" } }, bar::Key { "reload" } },
        { { { "kind", "search" } }, bar::Search {} },
        { { { "kind", "tabMenu" }, { "id", 7 } }, bar::TabMenu { 7 } },
        { { { "kind", "answer" } }, bar::Answer {} },
        { { { "kind", "showCall" } }, bar::ShowCall {} },
        { { { "kind", "menu" }, { "x", 512 } }, bar::Menu { 512.0 } },
        { { { "kind", "menu" }, { "x", 512.5 } }, bar::Menu { 512.5 } },
        { { { "kind", "hideMenu" } }, bar::HideMenu {} },
        { { { "kind", "tools" }, { "right", -3 } }, bar::Tools { -3.0 } },
        { { { "kind", "tool" }, { "tool", "screenshot" } }, bar::Tool { "screenshot", "" } },
        { { { "kind", "tool" }, { "tool", "record" }, { "mode", "tab" } }, bar::Tool { "record", "tab" } },
        { { { "kind", "side" }, { "open", false } }, bar::Side { false } },
        { { { "kind", "go" }, { "text", "example.com" } }, bar::Go { "example.com" } },
        { { { "kind", "copyLink" } }, bar::CopyLink {} },
        { { { "kind", "window" }, { "op", "drag" } }, bar::Window { "drag" } },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.value.dump());
        auto read = read_bar_action(row.value);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, row.expected);
        EXPECT_EQ(bar_action_variant(row.value["kind"].get<std::string>()), row.expected.index());
    }
}

TEST(ReadBarAction, RefusesMalformedActionsWithTheReadersText)
{
    struct Row {
        Json value;
        std::string error;
    };
    std::vector<Row> const rows {
        { nullptr, "invalid type: null, expected internally tagged enum BarAction" },
        { Json::array(), "invalid type: sequence, expected internally tagged enum BarAction" },
        { "state", "invalid type: string \"state\", expected internally tagged enum BarAction" },
        { Json::object(), "missing field `kind`" },
        { { { "kind", 3 } }, "invalid type: integer `3`, expected a string" },
        { { { "kind", "Select" }, { "id", 1 } },
            "unknown variant `Select`, expected one of `state`, `new`, `newWeb`, `select`, `closeTab`, `move`, `key`, `search`, "
            "`tabMenu`, `answer`, `showCall`, `menu`, `hideMenu`, `tools`, `tool`, `side`, `go`, `copyLink`, `window`" },
        { { { "kind", "select" }, { "id", -1 } }, "invalid value: integer `-1`, expected u32" },
        { { { "kind", "select" }, { "id", 4294967296u } }, "invalid value: integer `4294967296`, expected u32" },
        { { { "kind", "select" }, { "id", "1" } }, "invalid type: string \"1\", expected u32" },
        { { { "kind", "select" }, { "id", 1.5 } }, "invalid type: floating point `1.5`, expected u32" },
        { { { "kind", "select" } }, "missing field `id`" },
        { { { "kind", "move" }, { "id", 1 } }, "missing field `to`" },
        { { { "kind", "move" }, { "id", 1 }, { "to", -2 } }, "invalid value: integer `-2`, expected usize" },
        { { { "kind", "menu" }, { "x", "512" } }, "invalid type: string \"512\", expected f64" },
        { { { "kind", "side" }, { "open", 1 } }, "invalid type: integer `1`, expected a boolean" },
        { { { "kind", "tool" }, { "tool", "stop" }, { "mode", nullptr } }, "invalid type: null, expected a string" },
        { { { "kind", "window" }, { "op", false } }, "invalid type: boolean `false`, expected a string" },
        { { { "kind", "go" } }, "missing field `text`" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.value.dump());
        auto read = read_bar_action(row.value);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), row.error);
    }
}

TEST_F(BarCommands, AMalformedActionIsRefusedBeforeTheCallerIsChecked)
{
    EXPECT_EQ(call("tab-1", "bar", { { "kind", "select" }, { "id", -1 } }, shared::portal_origin() + "/crm"),
        "invalid args `action` for command `bar`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(call("bar", "tab", { { "kind", "open" } }, shared::internal_origin() + "/bar.html"),
        "invalid args `action` for command `tab`: missing field `path`");
    EXPECT_EQ(active(), 3u);
}

// ---------------------------------------------------------------- the tab command

TEST_F(BarCommands, InfoIsClippedAndCheckedBeforeItIsStored)
{
    struct Row {
        char const* what;
        Json info;
        std::function<void(Tab const&)> check;
    };
    std::string const hundred(100, 'p');
    std::vector<Row> const rows {
        { "short colour", { { "color", "#ABC" } }, [](Tab const& t) { EXPECT_EQ(t.color, "#ABC"); } },
        { "long colour", { { "color", "#a0b1C2" } }, [](Tab const& t) { EXPECT_EQ(t.color, "#a0b1C2"); } },
        { "four digits", { { "color", "#abcd" } }, [](Tab const& t) { EXPECT_EQ(t.color, ""); } },
        { "a name", { { "color", "red" } }, [](Tab const& t) { EXPECT_EQ(t.color, ""); } },
        { "not hex", { { "color", "#12345g" } }, [](Tab const& t) { EXPECT_EQ(t.color, ""); } },
        { "section", { { "section", "inbox" } }, [](Tab const& t) { EXPECT_EQ(t.section, "inbox"); } },
        { "capital", { { "section", "Inbox" } }, [](Tab const& t) { EXPECT_EQ(t.section, ""); } },
        { "space", { { "section", "in box" } }, [](Tab const& t) { EXPECT_EQ(t.section, ""); } },
        { "21 letters", { { "section", std::string(21, 'a') } }, [](Tab const& t) { EXPECT_EQ(t.section, ""); } },
        { "20 letters", { { "section", std::string(20, 'a') } }, [](Tab const& t) { EXPECT_EQ(t.section, std::string(20, 'a')); } },
        { "long page", { { "page", hundred } }, [&](Tab const& t) { EXPECT_EQ(t.page, hundred.substr(0, 80)); } },
        { "control characters", { { "page", "In\nbox\u0007" }, { "workspace", "Ac\tme" } },
            [](Tab const& t) { EXPECT_EQ(t.page, "Inbox"); EXPECT_EQ(t.workspace, "Acme"); } },
        { "workspace id", { { "workspaceId", std::string(70, 'w') } }, [](Tab const& t) { EXPECT_EQ(t.workspace_id, std::string(64, 'w')); } },
        { "a refused path", { { "path", "//evil" } }, [](Tab const& t) { EXPECT_EQ(t.url, "/crm"); } },
        { "a portal path", { { "path", "/crm/contacts" } }, [](Tab const& t) { EXPECT_EQ(t.url, "/crm/contacts"); } },
        { "nothing clears what was there", Json::object(),
            [](Tab const& t) { EXPECT_EQ(t.color, ""); EXPECT_EQ(t.page, ""); EXPECT_EQ(t.workspace, ""); } },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        {
            auto tabs = lock_tabs(app());
            auto* first = tabs->find(1);
            first->color = "#000";
            first->page = "Before";
            first->workspace = "Before";
        }
        Json action = row.info;
        action["kind"] = "info";
        EXPECT_EQ(tab("tab-1", action), "= null");
        row.check(tab_copy(1));
    }
    // What the portal reported is what the title bar shows, and what is saved.
    EXPECT_EQ(tab("tab-1", { { "kind", "info" }, { "page", "Tasks" }, { "workspace", "Beta" }, { "color", "#123" } }), "= null");
    EXPECT_EQ(pushed("bar")["tabs"][0]["page"], "Tasks");
    EXPECT_EQ(pushed("bar")["tabs"][0]["workspace"], "Beta");
    EXPECT_EQ(pushed("bar")["tabs"][0]["color"], "#123");
    EXPECT_EQ(shared::load_settings(app()).tabs.at(0).page, "Tasks");
}

TEST_F(BarCommands, DarkComesOnlyFromTheActiveTab)
{
    EXPECT_EQ(tab("tab-1", { { "kind", "info" }, { "dark", true } }), "= null");
    EXPECT_EQ(pushed("bar")["dark"], nullptr);
    EXPECT_EQ(tab("tab-3", { { "kind", "info" }, { "dark", true } }, "/crm/deals"), "= null");
    EXPECT_EQ(pushed("bar")["dark"], true);
    EXPECT_EQ(tab("tab-3", { { "kind", "info" } }, "/crm/deals"), "= null");
    EXPECT_EQ(pushed("bar")["dark"], true);
}

TEST_F(BarCommands, CallsAreStoredOnlyWhenTheyRingOrAreLive)
{
    struct Row {
        Json call;
        Json shown;  // the call as the title bar gets it
    };
    std::vector<Row> const rows {
        { { { "state", "ringing" }, { "caller", "Ann" }, { "since", 1.7e12 }, { "extra", 1 } },
            { { "state", "ringing" }, { "caller", "Ann" }, { "workspace", "" }, { "since", 1.7e12 } } },
        { { { "state", "Ringing" } }, nullptr },
        { { { "state", "live" }, { "workspace", "Acme" } }, { { "state", "live" }, { "caller", "" }, { "workspace", "Acme" }, { "since", nullptr } } },
        { { { "state", "ended" } }, nullptr },
        { { { "state", "live" }, { "caller", std::string(90, 'c') } }, { { "state", "live" }, { "caller", std::string(80, 'c') }, { "workspace", "" }, { "since", nullptr } } },
        { nullptr, nullptr },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.call.dump());
        EXPECT_EQ(tab("tab-1", { { "kind", "call" }, { "call", row.call } }), "= null");
        EXPECT_EQ(pushed("bar")["tabs"][0]["call"], row.shown);
    }
    set_call(1, "live");
    EXPECT_EQ(tab("tab-1", { { "kind", "call" } }), "= null");
    EXPECT_FALSE(tab_copy(1).call);
    EXPECT_EQ(tab("tab-1", { { "kind", "call" }, { "call", { { "caller", "Ann" } } } }),
        "invalid args `action` for command `tab`: missing field `state`");
}

TEST_F(BarCommands, OpenFocusesAnOpenAppOrOpensAfterTheCaller)
{
    std::string const app_id(32, 'a');
    EXPECT_EQ(tab("tab-1", { { "kind", "info" }, { "path", "/work/apps/" + app_id } }), "= null");
    EXPECT_EQ(tab("tab-3", { { "kind", "open" }, { "path", "/apps/" + app_id } }, "/crm/deals"), "= null");
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 1, 2, 3 }));
    EXPECT_EQ(active(), 1u);

    EXPECT_EQ(tab("tab-1", { { "kind", "open" }, { "path", "/crm/x" } }), "= null");
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 1, 4, 2, 3 }));
    EXPECT_EQ(active(), 1u);
    EXPECT_EQ(tab("tab-1", { { "kind", "open" }, { "path", "/crm/y" }, { "activate", true } }), "= null");
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 1, 5, 4, 2, 3 }));
    EXPECT_EQ(active(), 5u);

    EXPECT_EQ(tab("tab-1", { { "kind", "open" }, { "path", "//evil" } }), kNotAPortalPage);
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(open_tab(app(), "/crm", false));
    pump();
    EXPECT_EQ(tab("tab-1", { { "kind", "open" }, { "path", "/crm/z" } }), kTooManyTabs);
    EXPECT_EQ(pushed("bar")["notice"], tab_limit_notice());
}

TEST_F(BarCommands, SignedOutKeepsOnlyTheSendingTab)
{
    ASSERT_TRUE(open_tab(app(), "/crm/four", true));
    set_call(3, "live");
    pump();
    EXPECT_EQ(tab("tab-2", { { "kind", "signedOut" } }, "/"), "= null");
    EXPECT_EQ(ids(), std::vector<std::uint32_t> { 2 });
    EXPECT_EQ(active(), 2u);
    // The web-site tab that stays keeps its side panel.
    EXPECT_EQ(engine().view_labels(), (std::vector<std::string> { "bar", "nav", "tools", "tab-2", "side" }));
    EXPECT_EQ(pushed_ids(), std::vector<std::uint32_t> { 2 });
}

TEST_F(BarCommands, KeyFromAPortalTabActsOnTheActiveTab)
{
    EXPECT_EQ(tab("tab-1", { { "kind", "key" }, { "key", "close" } }), "= null");
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 1, 2 }));
    EXPECT_EQ(tab("tab-1", { { "kind", "key" }, { "key", "nothing" } }), "= null");
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 1, 2 }));
}

TEST_F(BarCommands, TabCommandOnlyFromPortalTabs)
{
    EXPECT_EQ(call("tab-2", "tab", { { "kind", "signedOut" } }, "https://example.com/"), shared::kOnlyPortalText);
    EXPECT_EQ(call("bar", "tab", { { "kind", "signedOut" } }, shared::internal_origin() + "/bar.html"), shared::kOnlyPortalText);
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 1, 2, 3 }));
}

TEST(ReadTabAction, RefusalsAndDefaults)
{
    auto info = read_tab_action({ { "kind", "info" }, { "page", "P" }, { "unknown", 1 }, { "path", nullptr } });
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(*info, (TabAction { tab::Info { .page = "P" } }));
    auto open = read_tab_action({ { "kind", "open" }, { "path", "/x" } });
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(*open, (TabAction { tab::Open { "/x", false } }));
    struct Row {
        Json value;
        std::string error;
    };
    std::vector<Row> const rows {
        { { { "kind", "Info" } }, "unknown variant `Info`, expected one of `info`, `call`, `key`, `open`, `signedOut`" },
        { { { "page", "x" } }, "missing field `kind`" },
        { { { "kind", "info" }, { "page", 3 } }, "invalid type: integer `3`, expected a string" },
        { { { "kind", "info" }, { "dark", "yes" } }, "invalid type: string \"yes\", expected a boolean" },
        { { { "kind", "key" } }, "missing field `key`" },
        { { { "kind", "open" }, { "path", "/x" }, { "activate", 1 } }, "invalid type: integer `1`, expected a boolean" },
        { { { "kind", "call" }, { "call", "ringing" } }, "invalid type: string \"ringing\", expected struct Call" },
        { { { "kind", "call" }, { "call", { { "state", "live" }, { "since", "now" } } } }, "invalid type: string \"now\", expected f64" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.value.dump());
        auto read = read_tab_action(row.value);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), row.error);
    }
}

}  // namespace
}  // namespace quillmont::tabs
