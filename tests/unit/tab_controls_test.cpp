// The browser controls on the fake engine: the tab context menu and its items, copying the
// address, typed text in web-site and portal tabs, and shortcut keys reported by a tab's page.
#include "build_settings.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/tray.h"
#include "cdp/devtools.h"
#include "shared/address_rules.h"
#include "tabs/address_entry.h"
#include "tabs/tab_handlers.h"
#include "tabs/bar_state.h"
#include "tabs/link_routing.h"
#include "tabs/shortcuts.h"
#include "tabs/tab_menu.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace quillmont::tabs {
namespace {

using platform::Json;
using testing_support::TabsAppTest;

// A portal tab (2, active) and then a web site (1).
class TabControls : public TabsAppTest {
protected:
    // Opens the web site first (id 1, active) and the portal tab second (id 2, in the background),
    // then moves tab 2 to index 0 and activates it. Every test therefore starts with the strip 2,
    // 1 and the portal tab active.
    void SetUp() override
    {
        TabsAppTest::SetUp();
        ASSERT_TRUE(open_tab(app(), "https://example.com/", true));
        ASSERT_TRUE(open_tab(app(), "/crm/deals", false));
        move_tab(app(), 2, 0);
        activate_tab(app(), 2);
        pump();
    }
    // Lists the strip's tab ids in strip order. The tabs lock held by `tabs` lasts until the
    // function returns.
    std::vector<std::uint32_t> ids()
    {
        auto tabs = lock_tabs(app());
        std::vector<std::uint32_t> out;
        for (auto const& tab : tabs->tabs)
            out.push_back(tab.id);
        return out;
    }
    // Runs a thread's body as the program would, letting the UI thread answer it.
    void off_ui(std::function<void()> body)
    {
        // `done` is atomic because the worker writes it while this thread polls it. The loop pumps
        // every millisecond so that a body waiting on the UI thread can finish, and the last pump
        // runs whatever the body queued just before it ended. A body that never returns keeps this
        // loop turning forever.
        std::atomic<bool> done { false };
        std::thread worker([&] {
            body();
            done = true;
        });
        while (!done) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        pump();
    }
    // Renders the newest popup's menu as one string per item. A separator becomes "—"; any other
    // item becomes its id, then " (off) " when disabled or a space when enabled, then its text.
    // For example, a disabled close-others item on tab 2 reads "tab-others-2 (off) Close other
    // tabs". With no popup shown, the list is empty.
    std::vector<std::string> popup_items()
    {
        auto const shown = platform::popups_shown(app());
        std::vector<std::string> items;
        if (shown.empty())
            return items;
        for (auto const& item : shown.back().menu->items)
            items.push_back(item->kind() == platform::MenuItemKind::Separator ? "—"
                    : item->id() + (item->is_enabled() ? " " : " (off) ") + item->text());
        return items;
    }
};

TEST_F(TabControls, TheMenuListsTheItemsAndGreysOutCloseOthersForTheOnlyTab)
{
    tab_context_menu(app(), 2);
    pump();
    EXPECT_EQ(popup_items(), (std::vector<std::string> { "tab-dup-2 Duplicate tab", "tab-browser-2 Open in browser", "—",
                                 "tab-close-2 Close tab", "tab-others-2 Close other tabs" }));
    // The menu pops up on the main window, not on the bar.
    EXPECT_EQ(platform::popups_shown(app()).back().window, "main");
    // Once tab 1 is closed, tab 2 is the only tab, so the same menu comes back with close-others
    // disabled.
    close_tab(app(), 1);
    pump();
    tab_context_menu(app(), 2);
    pump();
    EXPECT_EQ(popup_items().back(), "tab-others-2 (off) Close other tabs");
}

TEST_F(TabControls, ItemsDuplicateAfterTheTabCloseAndKeepCalls)
{
    // Duplicating tab 2, which sits at index 0, gives id 3 placed right after it, so the strip
    // reads 2, 3, 1. The copy loads the portal path at the portal origin.
    off_ui([&] { handle_tab_menu_item(app(), "tab-dup-2"); });
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 2, 3, 1 }));
    EXPECT_EQ(engine().view("tab-3")->url, shared::portal_origin() + "/crm/deals");
    // Duplicating tab 1, the last tab, puts id 4 at the end of the strip.
    off_ui([&] { handle_tab_menu_item(app(), "tab-dup-1"); });
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 2, 3, 1, 4 }));
    EXPECT_EQ(engine().view("tab-4")->url, "https://example.com/");
    {
        // Once tab 3's address is cleared, its duplicate (tab 5) falls back to the portal's /crm.
        // Tab 4 now carries a live call, which the close-others step below depends on.
        auto tabs = lock_tabs(app());
        tabs->find(3u)->url.clear();
        tabs->find(4u)->call = Call { .state = "live" };
    }
    off_ui([&] { handle_tab_menu_item(app(), "tab-dup-3"); });
    EXPECT_EQ(engine().view("tab-5")->url, shared::portal_origin() + "/crm");

    off_ui([&] { handle_tab_menu_item(app(), "tab-close-+5"); });
    off_ui([&] { handle_tab_menu_item(app(), "tab-close-abc"); });
    // After these two close items, tab 5, the duplicate just made, is no longer in the strip,
    // while the other four stay.
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 2, 3, 1, 4 }));
    // Closing the others of tab 2 removes tabs 3 and 1 but keeps tab 4, whose call is live.
    off_ui([&] { handle_tab_menu_item(app(), "tab-others-2"); });
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 2, 4 }));
}

TEST_F(TabControls, OpenInBrowserHandsOnlyWebAddressesToTheSystem)
{
    std::vector<std::string> opened;
    {
        // The opener is replaced under the routing state's mutex, so the test records each address
        // handed to the system instead of opening it.
        auto& routing = app().state_of<LinkRouting>();
        std::lock_guard lock(routing.mutex);
        routing.opener = [&](std::string const& address) { opened.push_back(address); };
    }
    engine().raise_url_changed("tab-1", "https://example.com/page");
    pump();
    off_ui([&] { handle_tab_menu_item(app(), "tab-browser-1"); });
    // Once the tab shows about:blank, the same item hands nothing on, so only the first address is
    // recorded.
    engine().raise_url_changed("tab-1", "about:blank");
    pump();
    off_ui([&] { handle_tab_menu_item(app(), "tab-browser-1"); });
    EXPECT_EQ(opened, (std::vector<std::string> { "https://example.com/page" }));
}

TEST_F(TabControls, CopyLinkPutsTheFullAddressOnTheClipboardAndSaysSo)
{
    // The copied text keeps both the query and the fragment, and the bar's notice becomes
    // kLinkCopied.
    engine().raise_url_changed("tab-2", shared::portal_origin() + "/crm/deals?x=1#top");
    pump();
    copy_link(app());
    pump();
    EXPECT_EQ(platform::clipboard(app()).text(), shared::portal_origin() + "/crm/deals?x=1#top");
    EXPECT_EQ(build_bar_view(app(), false).notice, kLinkCopied);

    // With about:blank as the address, copy_link leaves the clipboard's earlier text in place.
    platform::clipboard(app()).write_text("before").value();
    engine().raise_url_changed("tab-2", "about:blank");
    pump();
    copy_link(app());
    EXPECT_EQ(platform::clipboard(app()).text(), "before");
}

TEST_F(TabControls, TypedTextLoadsInTheWebSiteOrOpensATabAfterThePortalTab)
{
    // A portal tab is active: the address opens in a new tab right after it.
    off_ui([&] { go_to_address(app(), "example.org/a"); });
    EXPECT_EQ(ids(), (std::vector<std::uint32_t> { 2, 3, 1 }));
    EXPECT_EQ(engine().view("tab-3")->url, "https://example.org/a");

    // A web site is active: the address loads there, a portal address opens a portal tab.
    activate_tab(app(), 1);
    pump();
    off_ui([&] { go_to_address(app(), "  localhost:3000  "); });
    EXPECT_EQ(engine().view("tab-1")->url, "http://localhost:3000/");
    EXPECT_TRUE(engine().view("tab-1")->focused);
    // Text with a space is not an address, so it becomes a search on the build's search host, with
    // spaces written as +.
    off_ui([&] { go_to_address(app(), "hello world"); });
    EXPECT_EQ(engine().view("tab-1")->url, std::string("https://") + build::kSearchHost + "/search?q=hello+world");
    auto const before = ids();
    // A portal address typed in a web site tab opens a new tab (id 4) and leaves the search page
    // in tab 1 as it was.
    off_ui([&] { go_to_address(app(), shared::portal_origin() + "/crm/tasks"); });
    EXPECT_EQ(ids().size(), before.size() + 1);
    EXPECT_EQ(engine().view("tab-4")->url, shared::portal_origin() + "/crm/tasks");
    EXPECT_EQ(engine().view("tab-1")->url, std::string("https://") + build::kSearchHost + "/search?q=hello+world");

    // Nothing typed, nothing done.
    auto const now = ids();
    off_ui([&] { go_to_address(app(), "   "); });
    // An entry of 4001 characters is refused just like blank text: no tab is added.
    off_ui([&] { go_to_address(app(), std::string(4001, 'x')); });
    EXPECT_EQ(ids(), now);
}

TEST_F(TabControls, KeysReportedByAWebSitesPageRunTheirKeyNameAndPortalKeysDoNot)
{
    // Builds a page binding event as the tab page script sends it: Ctrl is always held, and the
    // key report travels JSON-encoded as a string inside the event.
    auto report = [&](std::string const& label, std::string const& code, std::string const& letter, bool shift = false) {
        Json payload { { "kind", "key" }, { "code", code }, { "key", letter }, { "ctrl", true }, { "shift", shift }, { "alt", false } };
        Json event { { "name", kTabPageBinding }, { "payload", payload.dump() }, { "executionContextId", 3 } };
        on_tab_page_binding(app(), label, event.dump());
    };
    // The key runs on a thread of its own; it is done when the strip says so, or never.
    auto active_becomes = [&](std::uint32_t id) {
        // Tries up to 500 rounds of 2 ms, about one second, before giving up.
        for (int i = 0; i < 500 && active() != id; ++i) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return active() == id;
    };
    activate_tab(app(), 1);
    pump();
    // Ctrl+Digit1 from tab 1 makes tab 2, the first in the strip, active.
    report("tab-1", "Digit1", "");
    EXPECT_TRUE(active_becomes(2));
    // Ctrl+Tab from the portal tab is the portal's; from the web site it moves on.
    report("tab-2", "Tab", "");
    // The report from tab 2 is dropped, so only the Ctrl+Shift+Tab from tab 1 moves the strip,
    // which ends on tab 1.
    report("tab-1", "Tab", "", true);
    EXPECT_TRUE(active_becomes(1));

    // A title reported by the page reaches the tab.
    Json title { { "name", kTabPageBinding }, { "payload", Json { { "kind", "title" }, { "title", "(4) Inbox" } }.dump() } };
    // The count in the title's parentheses, 4 in "(4) Inbox", becomes the tab's unread count.
    on_tab_page_binding(app(), "tab-2", title.dump());
    pump();
    auto tabs = lock_tabs(app());
    EXPECT_EQ(tabs->find(2u)->unread, 4u);
}

// The tab page's reports are the page's own JSON: nested or long past anything the script sends,
// they are refused before they are read, the binding event around them as well as the report.
TEST_F(TabControls, ADeepOrOversizedTitleReportIsRefused)
{
    // 300 opening and 300 closing brackets make a well-formed array nested 300 deep.
    auto const nested = std::string(300, '[') + std::string(300, ']');
    auto const report = [](std::string const& title, std::string const& pad) {
        return R"({"kind":"title","title":")" + title + R"(","pad":)" + pad + "}";
    };
    struct Case {
        char const* what;
        std::string params;
        bool read;
    };
    // The report is embedded as a JSON string, so its own nesting and size only matter when the
    // payload is read a second time. The pad sits beside the payload, at the level of the event.
    auto const event = [](std::string const& payload, std::string const& pad) {
        return R"({"name":")" + std::string(kTabPageBinding) + R"(","payload":)" + Json(payload).dump() + R"(,"pad":)" + pad + "}";
    };
    std::vector<Case> const cases {
        { "a plain report", event(report("(2) a", "0"), "0"), true },
        { "a report nested 300 deep", event(report("(3) b", nested), "0"), false },
        { "a report past the binding's limit", event(report("(4) c", "\"" + std::string(cdp::kMaxBindingCall, 'x') + "\""), "0"), false },
        { "an event nested 300 deep", event(report("(5) d", "0"), nested), false },
        { "an event past the binding's limit", event(report("(6) e", "0"), "\"" + std::string(cdp::kMaxBindingCall, 'x') + "\""), false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The title is reset to "(1) before" each round. An unread count of 1 therefore shows a
        // refused event, while the plain case's "(2) a" shows 2.
        handle_tab_title(app(), "tab-2", "(1) before");
        on_tab_page_binding(app(), "tab-2", c.params);
        pump();
        auto tabs = lock_tabs(app());
        EXPECT_EQ(tabs->find(2u)->unread, c.read ? 2u : 1u);
    }
    // read_tab_page_report also refuses the deep report on its own, without a binding event around
    // it.
    EXPECT_FALSE(read_tab_page_report(report("(7) f", nested)));
}

}  // namespace
}  // namespace quillmont::tabs
