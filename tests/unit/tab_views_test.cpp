// Tab views and their lifecycle on the fake engine: opening, the limit of twelve, placement after
// an opener, closing the active tab, moves, views made on first activation, one view shown.
#include "shared/address_rules.h"
#include "tabs/bar_state.h"
#include "tabs/start_path.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quillmont::tabs {
namespace {

using testing_support::TabsAppTest;

class TabViews : public TabsAppTest {
protected:
    // Opens a tab, runs the loop, and records a test failure carrying the refusal's text when the
    // open fails. A failed open returns 0, which no tab gets because ids start at 1.
    std::uint32_t open(std::string_view target, bool activate = true, std::optional<std::string> opener = std::nullopt)
    {
        auto id = open_tab(app(), target, activate, opener);
        pump();
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
        return id.value_or(0);
    }
    // Opens `count` portal tabs, the last one active.
    void open_many(int count)
    {
        // Each call activates its tab, so the last one opened ends up active.
        for (int i = 0; i < count; ++i)
            open("/crm/" + std::to_string(i));
    }
    // Maps ids to tab labels so they can be compared with strip() and shown_tab_views().
    std::vector<std::string> labels(std::initializer_list<int> ids)
    {
        std::vector<std::string> out;
        for (int id : ids)
            out.push_back(tab_label(static_cast<std::uint32_t>(id)));
        return out;
    }
};

TEST_F(TabViews, OpenMakesTheViewAtTheTargetAndShowsOnlyTheActiveOne)
{
    auto const first = open("/crm");
    auto const second = open("https://example.com/");
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    ASSERT_TRUE(engine().view("tab-1"));
    EXPECT_EQ(engine().view("tab-1")->url, shared::portal_origin() + "/crm");
    EXPECT_EQ(engine().view("tab-2")->url, "https://example.com/");
    EXPECT_EQ(active(), 2u);
    // Only the newest, active view is shown.
    EXPECT_EQ(shown_tab_views(), labels({ 2 }));

    activate_tab(app(), 1);
    pump();
    EXPECT_EQ(shown_tab_views(), labels({ 1 }));
    // The saved active tab is an index in the strip, not an id: tab 1 sits at index 0.
    EXPECT_EQ(shared::load_settings(app()).active_tab, 0u);
    EXPECT_TRUE(engine().view("tab-1")->focused);
}

TEST_F(TabViews, RefusedTargetsChangeNothingAndUseNoId)
{
    // An empty target, an ftp address, a scheme-relative address and an address with user
    // credentials are all refused.
    for (std::string target : { "", "ftp://example.com/", "//example.com", "https://u:p@example.com/" }) {
        SCOPED_TRACE(target);
        auto refused = open_tab(app(), target, true);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), kNotATabTarget);
    }
    EXPECT_TRUE(strip().empty());
    // None of the refusals took an id, so the first tab opened afterwards is still 1.
    EXPECT_EQ(open("/crm"), 1u);
}

TEST_F(TabViews, ThirteenthTabIsRefusedWithTheNoticeAndUsesNoId)
{
    open_many(12);
    auto refused = open_tab(app(), "/crm", true);
    pump();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kTooManyTabs);
    EXPECT_EQ(strip().size(), 12u);
    // No view is made for the refused tab.
    EXPECT_FALSE(engine().view("tab-13"));
    {
        auto tabs = lock_tabs(app());
        // The notice is read against the app's clock, so it is still fresh right after the
        // refusal.
        EXPECT_EQ(fresh_notice(*tabs, app().clock().now()), "12 tabs are open, the most at once. Close one to open another.");
    }
    auto const bar = engine().view("bar");
    // The notice also reaches the bar view, through a script evaluated there.
    ASSERT_TRUE(bar && !bar->evals.empty());
    EXPECT_NE(bar->evals.back().find("12 tabs are open"), std::string::npos);

    close_tab(app(), 3);
    pump();
    // Once tab 3 is closed there is room again, and the new tab gets 13, the id after the twelve
    // already used.
    EXPECT_EQ(open("/crm"), 13u);
}

TEST_F(TabViews, OpenerPlacesTheTabRightAfterItElseAtTheEnd)
{
    struct Case {
        std::optional<std::string> opener;
        std::vector<std::string> strip;
    };
    // Three tabs are open with tab 2 active, and the fourth opens in the background. It goes right
    // after an opener that is in the strip, and at the end for an unknown opener (tab-9) or for
    // none. Tab-3 is already last, so that case also ends at the end.
    Case const cases[] = {
        { "tab-1", labels({ 1, 4, 2, 3 }) },
        { "tab-3", labels({ 1, 2, 3, 4 }) },
        { "tab-9", labels({ 1, 2, 3, 4 }) },
        { std::nullopt, labels({ 1, 2, 3, 4 }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.opener.value_or("no opener"));
        // Each case restarts the fixture, so the ids in every case begin at 1 again.
        TearDown();
        SetUp();
        open_many(3);
        activate_tab(app(), 2);
        pump();
        open("/crm", false, c.opener);
        EXPECT_EQ(strip(), c.strip);
        // A background open leaves tab 2 active and shown, and the new tab is saved with the other
        // three.
        EXPECT_EQ(active(), 2u);
        EXPECT_EQ(shared::load_settings(app()).tabs.size(), 4u);
        EXPECT_EQ(shown_tab_views(), labels({ 2 }));
    }
}

TEST_F(TabViews, ClosingPicksTheNextActiveTab)
{
    struct Case {
        int close;
        int active_before;
        std::vector<std::string> strip;
        int active_after;
    };
    Case const cases[] = {
        { 3, 3, labels({ 1, 2, 4 }), 4 },  // active at index 2 of 4: the one that was at index 3
        { 4, 4, labels({ 1, 2, 3 }), 3 },  // active and last: the new last
        { 2, 4, labels({ 1, 3, 4 }), 4 },  // inactive: the active one stays
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.close);
        TearDown();
        SetUp();
        open_many(4);
        activate_tab(app(), static_cast<std::uint32_t>(c.active_before));
        // A start path is remembered for the tab about to close, so the test can check that
        // closing it forgets the path.
        remember_start_path(app().state_of<StartPath>(), tab_label(static_cast<std::uint32_t>(c.close)), "/crm");
        pump();
        close_tab(app(), static_cast<std::uint32_t>(c.close));
        pump();
        EXPECT_EQ(strip(), c.strip);
        EXPECT_EQ(active(), static_cast<std::uint32_t>(c.active_after));
        // The closed tab's view is gone and its start path is forgotten.
        EXPECT_FALSE(app().view_by_label(tab_label(static_cast<std::uint32_t>(c.close))));
        EXPECT_EQ(start_path_target(app().state_of<StartPath>(), tab_label(static_cast<std::uint32_t>(c.close))), std::nullopt);
        EXPECT_EQ(shown_tab_views(), labels({ c.active_after }));
    }
}

TEST_F(TabViews, ClosingTheOnlyTabLeavesAFreshPortalTab)
{
    // The only tab is a web site; closing it opens tab 2 at the portal's /crm in its place.
    open("https://example.com/");
    close_tab(app(), 1);
    pump();
    EXPECT_EQ(strip(), labels({ 2 }));
    EXPECT_EQ(active(), 2u);
    EXPECT_EQ(engine().view("tab-2")->url, shared::portal_origin() + "/crm");
    EXPECT_EQ(shown_tab_views(), labels({ 2 }));
}

TEST_F(TabViews, ClosingTheOnlyTabKeepsItWhenItsReplacementCannotOpen)
{
    open("/crm");
    // With the main window closed the replacement cannot be made, so tab 1 stays in the strip.
    app().close_window("main");
    pump();
    close_tab(app(), 1);
    pump();
    EXPECT_EQ(strip(), labels({ 1 }));
}

TEST_F(TabViews, MoveClampsToTheEnd)
{
    struct Case {
        int id;
        std::size_t to;
        std::vector<std::string> strip;
    };
    // Index 99 clamps to the end, a move to index 0 or 1 shifts the others, and an unknown id (7)
    // changes nothing.
    Case const cases[] = {
        { 1, 99, labels({ 2, 3, 1 }) },
        { 3, 0, labels({ 3, 1, 2 }) },
        { 1, 1, labels({ 2, 1, 3 }) },
        { 7, 0, labels({ 1, 2, 3 }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        TearDown();
        SetUp();
        open_many(3);
        move_tab(app(), static_cast<std::uint32_t>(c.id), c.to);
        EXPECT_EQ(strip(), c.strip);
        EXPECT_EQ(shared::load_settings(app()).tabs.size(), 3u);
        // The saved active index follows tab 3, the active tab after open_many. It sits at index 1
        // after tab 1 moves to 99, and at index 0 after tab 3 moves to the front.
        EXPECT_EQ(shared::load_settings(app()).active_tab, std::ranges::find(c.strip, "tab-3") - c.strip.begin());
    }
}

TEST_F(TabViews, CloseOtherTabsKeepsTabsWithACall)
{
    open_many(4);
    {
        auto tabs = lock_tabs(app());
        // A ringing call counts too: tab 2 survives close-others from tab 3, while tabs 1 and 4
        // go.
        tabs->find(2)->call = Call { .state = "ringing" };
    }
    close_other_tabs(app(), 3);
    pump();
    EXPECT_EQ(strip(), labels({ 2, 3 }));
    EXPECT_EQ(active(), 3u);
    EXPECT_EQ(shown_tab_views(), labels({ 3 }));
}

TEST_F(TabViews, WithoutWindowTheOpenedTabIsRemovedAndItsIdStaysUsed)
{
    app().close_window("main");
    pump();
    auto failed = open_tab(app(), "/crm", true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kNoWindow);
    EXPECT_TRUE(strip().empty());
    auto tabs = lock_tabs(app());
    // next_id holds the last id handed out (new tabs take ++next_id), so a value of 1 means the
    // failed tab's id is not reused.
    EXPECT_EQ(tabs->next_id, 1u);
}

TEST_F(TabViews, RestoreMakesOnlyTheActiveViewAndTheOthersOnFirstActivation)
{
    shared::Settings saved;
    // The three saved ftp tabs are dropped, and the fifteen portal tabs are cut to the limit of
    // 12, keeping /crm/0 to /crm/11 as ids 1 to 12.
    for (int i = 0; i < 3; ++i)
        saved.tabs.push_back({ .path = "ftp://refused.example/" });
    for (int i = 0; i < 15; ++i)
        saved.tabs.push_back({ .path = "/crm/" + std::to_string(i) });
    saved.active_tab = 1;
    auto const restored = restore_tabs(app(), saved, std::nullopt);
    ASSERT_TRUE(attach_restored_view(app(), restored).has_value());
    pump();
    EXPECT_EQ(strip().size(), 12u);
    // The saved active index 1 lands on tab 2. Its first page is index.html, and its path /crm/1
    // waits in StartPath.
    EXPECT_EQ(restored.label, "tab-2");
    EXPECT_EQ(restored.first_page, "index.html");
    EXPECT_EQ(start_path_target(app().state_of<StartPath>(), "tab-2"), "/crm/1");
    // After the restore, a view exists only for the active tab.
    for (int id = 1; id <= 12; ++id)
        EXPECT_EQ(engine().view(tab_label(static_cast<std::uint32_t>(id))).has_value(), id == 2) << id;

    // Tab 7's view is made on activation, at its saved path /crm/6.
    activate_tab(app(), 7);
    pump();
    ASSERT_TRUE(engine().view("tab-7"));
    EXPECT_EQ(engine().view("tab-7")->url, shared::portal_origin() + "/crm/6");
    EXPECT_EQ(shown_tab_views(), labels({ 7 }));
    EXPECT_EQ(engine().view_labels().size(), 3u);  // bar and the two tabs that were shown
}

TEST_F(TabViews, RestoreChoosesTheFirstPageOfTheActiveTab)
{
    struct Case {
        std::string path;
        std::optional<std::string> start_link;
        std::string first_page;
        std::optional<std::string> start_path;
        bool site;
    };
    // A portal path starts at index.html with the path remembered, while a web site starts at its
    // own address with none. A start link replaces the saved path and makes the tab a portal tab.
    // The saved active_tab of 7 is past the two saved tabs, yet tab 2, the last one, is chosen.
    Case const cases[] = {
        { "/crm", std::nullopt, "index.html", "/crm", false },
        { "/crm", "/settings/claude-code", "index.html", "/settings/claude-code", false },
        { "https://example.com/a", std::nullopt, "https://example.com/a", std::nullopt, true },
        { "https://example.com/a", "/inbox", "index.html", "/inbox", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path + " " + c.start_link.value_or("-"));
        TearDown();
        SetUp();
        auto const restored = restore_tabs(app(), shared::Settings { .tabs = { { .path = "/a" }, { .path = c.path } }, .active_tab = 7 }, c.start_link);
        EXPECT_EQ(restored.label, "tab-2");
        EXPECT_EQ(restored.first_page, c.first_page);
        EXPECT_EQ(start_path_target(app().state_of<StartPath>(), "tab-2"), c.start_path);
        EXPECT_EQ(active_tab_is_site(app()), c.site);
    }
}

TEST_F(TabViews, ActivatingATabWhoseSavedPathIsNoLongerValidOpensThePortalRoot)
{
    {
        auto tabs = lock_tabs(app());
        // The tab is pushed straight into the strip without a view, the way a restored tab sits.
        tabs->tabs.push_back(new_tab(++tabs->next_id, shared::SavedTab { .path = "/\\broken" }));
    }
    activate_tab(app(), 1);
    pump();
    ASSERT_TRUE(engine().view("tab-1"));
    // The path "/\broken" is not accepted, so the view opens at the portal root.
    EXPECT_EQ(engine().view("tab-1")->url, shared::portal_origin() + "/");
}

TEST_F(TabViews, ActivatingWhileTheWindowIsHiddenCreatesButShowsNothing)
{
    open_many(2);
    {
        auto tabs = lock_tabs(app());
        tabs->tabs.push_back(new_tab(++tabs->next_id, shared::SavedTab { .path = "/deals" }));
    }
    app().hide_window("main");
    activate_tab(app(), 3);
    pump();
    // The view is created even though the window is hidden, but no tab view is visible and the new
    // one is not focused.
    ASSERT_TRUE(app().view_by_label("tab-3"));
    for (auto label : labels({ 1, 2, 3 }))
        EXPECT_FALSE(app().view_by_label(label)->visible) << label;
    EXPECT_FALSE(engine().view("tab-3")->focused);
}

TEST_F(TabViews, AViewThatCannotBeCreatedSendsTheTabBackToSavedOnly)
{
    {
        auto tabs = lock_tabs(app());
        tabs->tabs.push_back(new_tab(++tabs->next_id, shared::SavedTab { .path = "/deals" }));
    }
    app().close_window("main");
    pump();
    // With no window the view cannot be made, so tab 1 stays active but is marked as having no
    // view.
    activate_tab(app(), 1);
    pump();
    auto tabs = lock_tabs(app());
    ASSERT_EQ(tabs->tabs.size(), 1u);
    EXPECT_FALSE(tabs->tabs[0].view_created);
    EXPECT_EQ(tabs->active, 1u);
}

TEST_F(TabViews, TheShownViewIsTheTabActiveWhenTheShowingRuns)
{
    // Tab 3 is saved only: activating it makes its view first, on the UI thread, while this
    // thread (the UI thread) switches to tab 1 before it lets that work run.
    open_many(2);
    {
        auto tabs = lock_tabs(app());
        tabs->tabs.push_back(new_tab(++tabs->next_id, shared::SavedTab { .path = "/deals" }));
    }
    std::atomic<bool> done { false };
    std::thread switcher([&] {
        activate_tab(app(), 3);
        done = true;
    });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both waits share the ten-second deadline, so a view that never appears fails the test
    // instead of hanging it.
    while (!lock_tabs(app())->find(3u)->view_created && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    activate_tab(app(), 1);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    switcher.join();
    pump();
    // The showing step uses whichever tab is active when it runs, so tab 1, not tab 3, ends up
    // shown and focused.
    EXPECT_EQ(active(), 1u);
    EXPECT_EQ(shown_tab_views(), labels({ 1 }));
    EXPECT_TRUE(engine().view("tab-1")->focused);
}

TEST_F(TabViews, TheMainWindowIsBroughtForwardFromAnyThread)
{
    open_many(2);
    app().hide_window("main");
    app().set_window_minimised("main", true);
    pump();
    // The call comes from a thread other than the UI thread. After the pump, the window is visible
    // and no longer minimised, and the active tab 2 is shown and focused.
    std::thread([&] { show_main_window(app()); }).join();
    pump();
    auto const main = app().window_by_label("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimised);
    EXPECT_EQ(shown_tab_views(), labels({ 2 }));
    EXPECT_TRUE(engine().view("tab-2")->focused);
}

// Whether a thread of this process carries `name`.
bool thread_running(std::string const& name)
{
    // On Linux, each thread of the process is listed under /proc/self/task with its name in comm,
    // and that name is cut to 15 bytes. The whole name is compared.
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

// The address field of a new web tab takes the focus kAddressFocusDelay after the tab opens, on a
// timer of the App's loop: no thread waits the delay out, and on the fake clock nothing happens
// until the clock has moved that far.
TEST_F(TabViews, ANewWebTabFocusesTheAddressFieldOnceTheDelayHasPassedOnTheAppsClock)
{
    using namespace std::chrono_literals;
    // The nav view holds the address field that is expected to take the focus.
    ASSERT_TRUE(app().build_child_view("main", { .label = "nav", .url = "nav.html", .bounds = { 0, 42, 1360, 40 } }).has_value());
    pump();
    spawn_web_tab(app());
    // Waits for the new tab to appear and for the web tab thread to end, so any focus that follows
    // can only come from the loop's timer.
    EXPECT_TRUE(pump_until([&] { return lock_tabs(app())->tabs.size() == 1 && !thread_running("web tab"); }, 10s))
        << "the new web tab's job is still running";
    auto const focused = [&] { return engine().view("nav")->focused; };
    EXPECT_FALSE(focused());
    // One millisecond short of the delay, nothing is focused. The last millisecond fires the
    // timer, which evaluates a script calling .focus() in the nav view.
    advance(kAddressFocusDelay - 1ms);
    EXPECT_FALSE(focused());
    advance(1ms);
    EXPECT_TRUE(focused());
    ASSERT_FALSE(engine().view("nav")->evals.empty());
    EXPECT_NE(engine().view("nav")->evals.back().find(".focus()"), std::string::npos);
}

}  // namespace
}  // namespace quillmont::tabs
