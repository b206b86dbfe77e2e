// The setup hook and the window and tray events, on the fake engine: what a start builds, what a
// first run switches on, how the saved tabs come back, and what closing and the tray do.
#include "main/autostart_item.h"
#include "main/deep_links.h"
#include "main/run_app.h"
#include "main/window_events.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/registry.h"
#include "platform/desktop/toast.h"
#include "platform/desktop/tray.h"
#include "platform/engine/fake/fake_engine.h"
#include "platform/files/known_folders.h"
#include "platform/files/png.h"
#include "platform/url/url.h"
#include "shared/settings.h"
#include "tabs/start_path.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "tabs/tab_views.h"
#include "tests/unit/desktop_test_support.h"
#include "tests/unit/support/sign_in_path_forms.h"
#include "updates/updates.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmont {
namespace {

using platform::App;
using platform::FakeEngine;

// Only the path is set; the designated initializer leaves every other field of the saved tab at
// its default.
shared::SavedTab portal_tab(std::string path) { return shared::SavedTab { .path = std::move(path) }; }

// Each test builds its App through `start()` inside a temporary home, so the settings file and the
// data folder live in a folder of the test's own. A test may reset `m_app` and call `start()`
// again to simulate a restart against the same files.
class SetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
    }
    void TearDown() override
    {
        // Queued loop work is drained while the App still exists, so no pending task outlives it.
        // The check is needed because a test may already have reset `m_app` or never started one.
        if (m_app)
            m_app->loop().run_until_idle();
        m_app.reset();
    }

    // Starts the program with these arguments after the program path; the setup hook has run
    // when this returns.
    App& start(std::vector<std::string> args = {})
    {
        // Tests pass only the arguments after the program path; the path is put in front here so
        // the list looks like a real command line.
        args.insert(args.begin(), "/usr/bin/quillmont");
        auto engine = std::make_unique<FakeEngine>();
        // Points at the engine handed over to `build_app`, so it is only used while `m_app` holds
        // that App. Each `start()` sets it again.
        m_engine = engine.get();
        // The same fake clock is passed to every start within one test, so a restart keeps the
        // clock's state.
        m_app = build_app({ .args = std::move(args), .engine = std::move(engine), .clock = m_clock, .desktop_integration = false });
        EXPECT_TRUE(m_app->start().has_value());
        // Work that the start queued on the loop runs to completion before the test looks at
        // windows, views or settings.
        pump();
        return *m_app;
    }
    void pump() { m_app->loop().run_until_idle(); }

    std::vector<std::string> tab_paths()
    {
        // The tab list is read under the lock that `lock_tabs` returns, and only the URLs are
        // copied out.
        auto tabs = tabs::lock_tabs(*m_app);
        std::vector<std::string> paths;
        for (auto const& tab : tabs->tabs)
            paths.push_back(tab.url);
        return paths;
    }
    // An empty string stands for "no active tab".
    std::string active_label() { return tabs::active_tab_label(*m_app).value_or(""); }

    desktop_test::TempHome m_home;
    std::shared_ptr<platform::FakeClock> m_clock = std::make_shared<platform::FakeClock>();
    std::unique_ptr<App> m_app;
    FakeEngine* m_engine { nullptr };
};

TEST_F(SetupTest, FirstRunSwitchesStartWithWindowsOnOnce)
{
    auto& app = start();
    // On a first run the start switches autostart on and records `autostart_set`, which is what
    // keeps a later start from switching it on again.
    EXPECT_TRUE(platform::autostart_is_enabled(app).value_or(false));
    EXPECT_TRUE(shared::load_settings(app).autostart_set);
    // Index 2 is the autostart item in the menu order checked by
    // BuildsTheTrayTheWindowAndItsViews.
    EXPECT_TRUE(platform::tray_by_id(app, "main")->menu->items[2]->is_checked());

    // The person switches it off in the tray; the next start leaves it off.
    ASSERT_TRUE(platform::tray_menu_click(app, "main", "autostart").has_value());
    pump();
    EXPECT_FALSE(platform::autostart_is_enabled(app).value_or(true));
    // The item held in the AutostartItem state must follow the click, not only the autostart
    // setting itself.
    EXPECT_FALSE(app.state_of<AutostartItem>().item->is_checked());
    // Destroying the App simulates quitting. The settings file stays behind with `autostart_set`
    // true, so the next start must leave autostart off.
    m_app.reset();
    auto& again = start();
    EXPECT_FALSE(platform::autostart_is_enabled(again).value_or(true));
    EXPECT_FALSE(platform::tray_by_id(again, "main")->menu->items[2]->is_checked());

    // Toggling again switches it back on and checks the item.
    ASSERT_TRUE(platform::tray_menu_click(again, "main", "autostart").has_value());
    pump();
    EXPECT_TRUE(platform::autostart_is_enabled(again).value_or(false));
    EXPECT_TRUE(again.state_of<AutostartItem>().item->is_checked());
}

TEST_F(SetupTest, ALaterStartLeavesTheSettingsFileAsItIs)
{
    auto const file = shared::settings_path();
    ASSERT_TRUE(file);
    // The unknown `zoom` key would vanish if the start saved the file again, so the byte-for-byte
    // comparison at the end detects any write at all.
    std::string const text = R"({"zoom": 2, "autostart_set": true, "tabs": [{"path": "/inbox", "page": "Inbox"}]})";
    {
        std::ofstream out(*file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    auto& app = start();
    EXPECT_EQ(tab_paths(), (std::vector<std::string> { "/inbox" }));
    // Because `autostart_set` is already true, this start is not treated as a first run and
    // autostart stays off.
    EXPECT_FALSE(platform::autostart_is_enabled(app).value_or(false));
    EXPECT_EQ(desktop_test::read_text(*file), text);
}

TEST_F(SetupTest, BuildsTheTrayTheWindowAndItsViews)
{
    auto& app = start();
    auto tray = platform::tray_by_id(app, "main");
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->tooltip, "Quillmont");
    std::vector<std::string> items;
    for (auto const& item : tray->menu->items)
        items.push_back(item->id() + ":" + item->text());
    // The entry `:` is the separator, which has an empty id and empty text.
    EXPECT_EQ(items, (std::vector<std::string> { "open:Open Quillmont", "claude_code:Set up Claude Code",
                         "autostart:Start with Windows", "update:Check for updates", ":", "quit:Quit Quillmont" }));

    auto main = app.window_by_label("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->options.decorations);
    EXPECT_EQ(main->bounds.width, 1360);
    EXPECT_EQ(main->bounds.height, 880);
    EXPECT_EQ(main->options.min_width, 380);
    EXPECT_EQ(main->options.min_height, 560);
    // Centred on the stand-in screen.
    EXPECT_EQ(main->bounds.x, (platform::kStandInScreen.width - 1360) / 2);
    EXPECT_EQ(main->bounds.y, (platform::kStandInScreen.height - 880) / 2);
    // The tray shows the configuration's window icon, 32 x 32.
    ASSERT_FALSE(app.context().window_icon.empty());
    EXPECT_EQ(tray->icon, app.context().window_icon);
    auto const tray_icon = platform::decode_png(tray->icon.value_or(""));
    ASSERT_TRUE(tray_icon) << tray_icon.error();
    EXPECT_EQ(tray_icon->width, 32);
    EXPECT_EQ(tray_icon->height, 32);
    EXPECT_EQ(app.view_url("bar"), "http://quillmont.localhost/bar.html");
    EXPECT_FALSE(app.view_by_label("nav")->visible);
    // No saved tabs: one portal tab at "/" whose opening page will load it.
    EXPECT_EQ(active_label(), "tab-1");
    EXPECT_EQ(app.view_url("tab-1"), "http://quillmont.localhost/index.html");
    // The tab loads the opening page, `index.html`, and the path that page should go to is held
    // separately in the StartPath state.
    EXPECT_EQ(start_path_target(app.state_of<StartPath>(), "tab-1"), "/");
    // Laid out below the title bar, filling the window.
    EXPECT_EQ(app.view_by_label("tab-1")->bounds, (platform::Rect { 0, 42, 1360, 838 }));
    // Checks the fake engine's own view as well, not only the App's record of it.
    EXPECT_TRUE(m_engine->view("tab-1")->visible);

    // The toast identity.
    auto const store = platform::registry_store_path("com.quillmont.desktop");
    auto key = "Software\\Classes\\AppUserModelId\\com.quillmont.desktop";
    EXPECT_EQ(platform::registry_store_value(store, key, "DisplayName").value(), "Quillmont");
    auto icon = platform::registry_store_value(store, key, "IconUri").value();
    ASSERT_TRUE(icon);
    // Bytes 1 to 3 of any PNG file spell `PNG`, which shows that a real PNG was written at the
    // path stored under IconUri.
    EXPECT_EQ(desktop_test::read_text(*icon).substr(1, 3), "PNG");
}

// The notifications' identity names the icon file only once that file holds the icon: an icon
// that could not be written leaves the name alone (and the log says why), so the system is
// never pointed at a missing or stale picture.
TEST_F(SetupTest, AnIconThatCannotBeWrittenIsNotNamedInTheToastIdentity)
{
    // A folder in the icon's place, with something in it, so no write can replace it.
    auto const icon = platform::app_data_dir("com.quillmont.desktop") / "alert-icon.png";
    // A folder with something inside cannot be replaced by a file, so every attempt to write the
    // icon fails.
    std::filesystem::create_directories(icon / "held");
    ::testing::internal::CaptureStderr();
    start();
    auto const said = ::testing::internal::GetCapturedStderr();

    auto const store = platform::registry_store_path("com.quillmont.desktop");
    auto key = "Software\\Classes\\AppUserModelId\\com.quillmont.desktop";
    // With the icon unwritten, the IconUri value is absent rather than pointing at a missing or
    // stale file.
    EXPECT_EQ(platform::registry_store_value(store, key, "IconUri").value(), std::nullopt);
    EXPECT_NE(said.find("the notifications' name and icon were not stored: "), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::is_directory(icon / "held"));
}

TEST_F(SetupTest, AFailedSetupEndsTheRunWithCodeOneAndReturns)
{
    auto engine = std::make_unique<FakeEngine>();
    // The engine refuses to make the `bar` view, so the setup hook fails partway through.
    engine->refuse_view("bar");
    ::testing::internal::CaptureStderr();
    // `run_app` is used here because it turns a failed setup into an exit code instead of an error
    // result.
    int const code = run_app({ .args = { "/usr/bin/quillmont" }, .engine = std::move(engine), .clock = m_clock, .desktop_integration = false });
    auto const said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_NE(said.find("Quillmont could not start: the setup hook failed: the browser could not make the view bar"), std::string::npos) << said;
}

TEST_F(SetupTest, HiddenStartBuildsEverythingAndShowsNothing)
{
    auto& app = start({ "--hidden" });
    EXPECT_FALSE(app.window_by_label("main")->visible);
    EXPECT_TRUE(app.view_by_label("bar"));
    EXPECT_TRUE(platform::tray_by_id(app, "main"));
    // A hidden start creates the tab's view but keeps both the window and that view invisible.
    EXPECT_FALSE(m_engine->view("tab-1")->visible);

    // The first left click on the tray icon shows the window with its active tab.
    ASSERT_TRUE(platform::tray_icon_event(app, { .tray_id = "main" }).has_value());
    pump();
    EXPECT_TRUE(app.window_by_label("main")->visible);
    EXPECT_TRUE(m_engine->view("tab-1")->visible);
}

TEST_F(SetupTest, RestoresAtMostTwelveTabsAndClampsTheActiveIndex)
{
    struct Case {
        char const* name;
        std::vector<shared::SavedTab> saved;
        std::uint64_t active_tab;
        std::size_t restored;
        std::string active;
    };
    std::vector<shared::SavedTab> fifteen;
    for (int i = 0; i < 15; ++i)
        fifteen.push_back(portal_tab("/crm/" + std::to_string(i)));
    // `//evil` and `relative` are refused, leaving `/a` and `/b`. Active index 1 then picks `/b`,
    // which is tab-2, so the index counts only the tabs that were restored.
    std::vector<shared::SavedTab> mixed { portal_tab("//evil"), portal_tab("/a"), portal_tab("relative"), portal_tab("/b") };
    Case const cases[] = {
        { "fifteen valid tabs", fifteen, 0, 12, "tab-1" },
        { "active index past the end", { portal_tab("/a"), portal_tab("/b"), portal_tab("/c") }, 7, 3, "tab-3" },
        { "refused entries do not count", mixed, 1, 2, "tab-2" },
        { "no saved tabs", {}, 0, 1, "tab-1" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // `autostart_set` is true so no case runs the first-run path, and the file is rewritten
        // before each start.
        ASSERT_TRUE(shared::save_settings_to(*shared::settings_path(), shared::Settings { .autostart_set = true, .tabs = c.saved, .active_tab = c.active_tab }));
        start();
        EXPECT_EQ(tab_paths().size(), c.restored);
        EXPECT_EQ(active_label(), c.active);
        // Only the active tab has a view.
        EXPECT_TRUE(m_engine->view(c.active));
        // The other restored tabs are only entries in the list until they are opened.
        EXPECT_EQ(m_engine->view_labels().size(), 3u);  // bar, nav and the active tab
        m_app->loop().run_until_idle();
        // Destroying the App before the next case lets that case's start read its own freshly
        // saved file.
        m_app.reset();
    }
}

TEST_F(SetupTest, StartLinkPathReplacesTheActiveTabsTarget)
{
    struct Case {
        char const* link;
        char const* expected_target;
    };
    Case const cases[] = {
        { "quillmont://open?path=%2Fsettings%2Fclaude-code", "/settings/claude-code" },
        { "quillmont://open?path=%2F%2Fevil.example", "/inbox" },
        { "quillmont://open?tab=tab-1", "/inbox" },
        { "quillmont://elsewhere?path=%2Fcalls", "/calls" },
        // Another program's link never makes the opening page load a sign-in page.
        { "quillmont://open?path=%2Fauth%2Fapp-return%3Fcode%3Dplanted-code", "/inbox" },
        { "quillmont://open?path=%2FAuth", "/inbox" },
        { "quillmont://open?path=%2Fauthors", "/authors" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.link);
        ASSERT_TRUE(shared::save_settings_to(*shared::settings_path(), shared::Settings { .autostart_set = true, .tabs = { portal_tab("/inbox") } }));
        auto& app = start({ c.link });
        EXPECT_EQ(start_path_target(app.state_of<StartPath>(), "tab-1"), c.expected_target);
        m_app->loop().run_until_idle();
        m_app.reset();
    }
    // A sign-in page is known by what the path opens, however its text is written.
    for (auto const& form : testing_support::kSignInPathForms) {
        SCOPED_TRACE(form.path);
        ASSERT_TRUE(shared::save_settings_to(*shared::settings_path(), shared::Settings { .autostart_set = true, .tabs = { portal_tab("/inbox") } }));
        // The path is form-encoded into the query, as another program would send it.
        auto& app = start({ "quillmont://open?path=" + url::form_encode(form.path) });
        // A path that opens sign-in falls back to the saved `/inbox`; any other path becomes the
        // target as written.
        EXPECT_EQ(start_path_target(app.state_of<StartPath>(), "tab-1"), form.opens_sign_in ? "/inbox" : form.path);
        m_app->loop().run_until_idle();
        m_app.reset();
    }
}

TEST_F(SetupTest, ClosingMainHidesItAndShowsTheTrayNoteOnce)
{
    auto& app = start();
    // The window is closed twice so the test can check that the note is not repeated within one
    // run.
    for (int close = 0; close < 2; ++close) {
        app.raise_window_event({ .window = "main", .kind = platform::WindowEventKind::CloseRequested });
        pump();
        ASSERT_TRUE(app.window_by_label("main"));
        EXPECT_FALSE(app.window_by_label("main")->visible);
        EXPECT_FALSE(m_engine->view("tab-1")->visible);
        // Showing the window again must make the active tab's view visible, ready for the second
        // close.
        tabs::show_main_window(app);
        EXPECT_TRUE(m_engine->view("tab-1")->visible);
    }
    auto toasts = platform::toast_sink(app).shown();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].tag, "tray-note");
    EXPECT_EQ(platform::toast_texts(toasts[0].xml).title, "Quillmont is still running");
    // The note's launch link opens `/`.
    EXPECT_NE(toasts[0].xml.find("quillmont://open?path=%2F"), std::string::npos);
    // The flag is saved, which is what lets the note stay silent after a restart.
    EXPECT_TRUE(shared::load_settings(app).tray_note_shown);

    // Across a restart too.
    m_app.reset();
    auto& again = start();
    again.raise_window_event({ .window = "main", .kind = platform::WindowEventKind::CloseRequested });
    pump();
    // The restarted App reads `tray_note_shown`, so closing shows no note at all.
    EXPECT_TRUE(platform::toast_sink(again).shown().empty());
}

// Self-update takes the tray's item and the program's notices through its wiring: an update state
// that missed either would check and install without a word to the person.
TEST_F(SetupTest, TheUpdatesHaveTheTraysItemAndTheProgramsNotices)
{
    auto& app = start();
    auto& updates = app.state_of<updates::Updates>();
    ASSERT_TRUE(updates.item);
    // Index 3 is the update item in the tray menu's order.
    EXPECT_EQ(updates.item, platform::tray_by_id(app, "main")->menu->items[3]);
    EXPECT_EQ(updates.item->id(), "update");
    ASSERT_TRUE(updates.hooks.toast);
    // The hook is called directly to check that it reaches the program's toast sink under the
    // `update` tag.
    updates.hooks.toast("Update ready", "Restart to finish.");
    auto toasts = platform::toast_sink(app).shown();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].tag, "update");
    EXPECT_EQ(platform::toast_texts(toasts[0].xml).title, "Update ready");
    // The update toast uses the same launch link as the tray note.
    EXPECT_NE(toasts[0].xml.find(kTrayNoteLaunch), std::string::npos);
}

TEST_F(SetupTest, QuitEndsTheProgramWithZero)
{
    auto& app = start();
    ASSERT_TRUE(platform::tray_menu_click(app, "main", "quit").has_value());
    pump();
    // The quit item only asks the loop to stop, so `run` then returns 0 at once.
    EXPECT_TRUE(app.loop().has_quit());
    EXPECT_EQ(app.run(), 0);
}

TEST_F(SetupTest, TrayOpenAndLeftClickBringTheWindowForward)
{
    auto& app = start();
    // The window is both minimised and hidden, so the check can show that "open" undoes both and
    // also gives it focus.
    app.set_window_minimised("main", true);
    app.hide_window("main");
    ASSERT_TRUE(platform::tray_menu_click(app, "main", "open").has_value());
    pump();
    auto main = app.window_by_label("main");
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimised);
    EXPECT_TRUE(main->focused);

    // A right click only opens the menu.
    app.hide_window("main");
    // A right click must not show the window.
    ASSERT_TRUE(platform::tray_icon_event(app, { .tray_id = "main", .button = platform::MouseButton::Right }).has_value());
    pump();
    EXPECT_FALSE(app.window_by_label("main")->visible);
}

TEST(DeepLink, ReadsPathTabAndId)
{
    struct Case {
        char const* address;
        bool accepted;
        char const* path;
        std::optional<std::string> tab;
        std::optional<std::uint32_t> id;
    };
    // A scheme in upper case is accepted, and when a key is repeated the last value wins (`/b`).
    // `%2B7` decodes to `+7`, which is read as 7. An id past 2^32 − 1, a negative id or text drops
    // only the id, not the link. The path defaults to `/`, and any other scheme is refused.
    Case const cases[] = {
        { "quillmont://open?id=7&tab=tab-2&path=%2Fcrm", true, "/crm", "tab-2", 7 },
        { "QUILLMONT://open?path=/calls", true, "/calls", std::nullopt, std::nullopt },
        { "quillmont://other/x?path=%2Fa&path=%2Fb", true, "/b", std::nullopt, std::nullopt },
        { "quillmont://open?id=%2B7", true, "/", std::nullopt, 7 },
        { "quillmont://open?id=4294967295", true, "/", std::nullopt, 4294967295u },
        { "quillmont://open?id=4294967296", true, "/", std::nullopt, std::nullopt },
        { "quillmont://open?id=-1", true, "/", std::nullopt, std::nullopt },
        { "quillmont://open?id=seven", true, "/", std::nullopt, std::nullopt },
        { "quillmont://open?id=1&id=x", true, "/", std::nullopt, std::nullopt },
        { "https://open?path=%2Fcrm", false, "", std::nullopt, std::nullopt },
        { "not an address", false, "", std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        auto link = read_deep_link(c.address);
        ASSERT_EQ(link.has_value(), c.accepted);
        if (!link)
            continue;
        EXPECT_EQ(link->path, c.path);
        EXPECT_EQ(link->tab, c.tab);
        EXPECT_EQ(link->id, c.id);
    }
}

TEST(DeepLink, ClickScriptCarriesThePathAsData)
{
    // The path is passed to the page's hook when the hook exists; otherwise the page navigates to
    // the path directly.
    EXPECT_EQ(deep_link_click_script(7, "/crm"),
        "window.__QM_DESKTOP__ ? window.__QM_DESKTOP__._clicked(7, \"/crm\") : location.assign(\"/crm\")");
    auto const script = deep_link_click_script(std::nullopt, "/x\");alert(1);//");
    // The quote inside the path is escaped, so the path stays a single string literal and the rest
    // is not run as code.
    EXPECT_NE(script.find("_clicked(null, \"/x\\\");alert(1);//\")"), std::string::npos);
    // The byte that is not valid UTF-8 is dropped, leaving `"/"`.
    EXPECT_NE(deep_link_click_script(std::nullopt, "/\xff").find("\"/\""), std::string::npos);
}

TEST_F(SetupTest, DeepLinkWhileTheOpeningPageWaitsIsStoredForIt)
{
    auto& app = start({ "--hidden" });
    handle_deep_link(app, "quillmont://open?path=%2Fcalls");
    // The link runs on its own thread and waits for the UI thread: pump until it has stored it.
    for (int i = 0; i < 500 && start_path_target(app.state_of<StartPath>(), "tab-1") != "/calls"; ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(start_path_target(app.state_of<StartPath>(), "tab-1"), "/calls");
    EXPECT_TRUE(app.window_by_label("main")->visible);
}

TEST_F(SetupTest, RefusedDeepLinkPathOnlyShowsTheWindow)
{
    auto& app = start({ "--hidden" });
    handle_deep_link(app, "quillmont://open?path=%2F%2Fevil.example");
    pump();
    EXPECT_TRUE(app.window_by_label("main")->visible);
    // A refused path still shows the window, but the target stays at `/`.
    EXPECT_EQ(start_path_target(app.state_of<StartPath>(), "tab-1"), "/");
}

}  // namespace
}  // namespace quillmont
