// Which portal tabs are asked to show an address the side panel wants opened, and what happens
// when they answer or refuse, on the fake engine.
#include "shared/address_rules.h"
#include "tabs/side_hookup.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillmont::tabs {
namespace {

using platform::Json;
using testing_support::TabsAppTest;

// Builds a bare Tab whose label comes from `tab_label(id)`, so the tests can name the engine views
// that portal tabs get. The workspace is empty unless one is given.
Tab tab_of(std::uint32_t id, bool created, bool site, std::string workspace_id = {})
{
    Tab tab;
    tab.id = id;
    tab.label = tab_label(id);
    tab.view_created = created;
    tab.site = site;
    tab.workspace_id = std::move(workspace_id);
    return tab;
}

// Each case sets the strip and `last_portal`, then checks which tab ids `portal_tabs_to_ask`
// returns, in order. Tabs in workspace `ws` come first, then the last portal tab, then strip
// order, with at most two ids. In "workspace before last portal", tabs 2 and 3 match "w2", which
// fills both places, so tab 1 is never reached. In "byte for byte", "W1" does not match "w1", so
// tab 2 goes first and tab 1 follows in strip order. With `last_portal` 0, strip order alone
// decides.
TEST(PortalOpen, AsksTheWorkspacesTabsThenTheLastPortalTabAtMostTwo)
{
    struct Case {
        char const* name;
        std::vector<Tab> tabs;
        std::uint32_t last_portal;
        std::string ws;
        std::vector<std::uint32_t> asked;
    };
    Case const cases[] = {
        { "strip order without hints", { tab_of(1, true, false), tab_of(2, true, false), tab_of(3, true, false) }, 0, "", { 1, 2 } },
        { "last portal tab first", { tab_of(1, true, false), tab_of(2, true, false), tab_of(3, true, false) }, 3, "", { 3, 1 } },
        { "workspace before last portal", { tab_of(1, true, false, "w1"), tab_of(2, true, false, "w2"), tab_of(3, true, false, "w2") }, 1, "w2", { 2, 3 } },
        { "workspace then last portal", { tab_of(1, true, false, "w1"), tab_of(2, true, false), tab_of(3, true, false) }, 3, "w1", { 1, 3 } },
        { "workspace compared byte for byte", { tab_of(1, true, false, "W1"), tab_of(2, true, false, "w1") }, 0, "w1", { 2, 1 } },
        { "an empty ws matches no empty workspace", { tab_of(1, true, false), tab_of(2, true, false, "w1") }, 2, "", { 2, 1 } },
        { "sites and tabs without a view are never asked", { tab_of(1, false, false), tab_of(2, true, true), tab_of(3, true, false) }, 1, "", { 3 } },
        { "no portal tab", { tab_of(1, true, true) }, 0, "", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Tabs tabs;
        tabs.tabs = c.tabs;
        tabs.last_portal = c.last_portal;
        std::vector<std::uint32_t> asked;
        for (auto const& choice : portal_tabs_to_ask(tabs, c.ws))
            asked.push_back(choice.id);
        EXPECT_EQ(asked, c.asked);
    }
}

// The parsed address carries the quotes as %22, and `portal_open_script` embeds it as a JSON
// string literal. A page without `__quillmontOpen` makes the script evaluate to 'refused'.
TEST(PortalOpen, TheAddressGoesToThePortalAsAJsonString)
{
    auto const address = url::parse_url("https://app.example/crm?q=\"x\"&ws=w1#top").value();
    EXPECT_EQ(portal_open_script(address),
        "window.__quillmontOpen ? window.__quillmontOpen(\"https://app.example/crm?q=%22x%22&ws=w1#top\") : 'refused'");
}

class PortalOpenTabs : public TabsAppTest {
protected:
    // Every portal tab answers `answer` to the open script; the tabs asked are recorded.
    void answer_with(std::string answer, std::string taker = {})
    {
        // Every devtools call reaches this responder, so only expressions that mention
        // `__quillmontOpen` count as asks. The view name is recorded under the mutex because the
        // call may come from a thread other than the test's. The view named `taker` answers
        // "open"; every other view gives `answer`.
        engine().set_devtools_responder([this, answer, taker](std::string const& view, std::string const&, Json const& params)
                -> std::expected<Json, std::string> {
            // New tabs run their own set-up calls through here too.
            if (params.value("expression", "").find("__quillmontOpen") == std::string::npos)
                return Json::object();
            {
                std::lock_guard lock(m_mutex);
                m_asked.push_back(view);
            }
            // The open script's string answer must come back by value, so each ask has to request
            // `returnByValue`.
            EXPECT_EQ(params.value("returnByValue", false), true);
            return Json { { "result", { { "type", "string" }, { "value", view == taker ? "open" : answer } } } };
        });
    }
    // Runs the blocking open on a thread of its own while this, the UI thread, keeps the loop going.
    void open_now(url::Url const& address)
    {
        // `open_in_portal_tab` waits for answers that arrive through the UI loop, so this thread
        // must keep pumping or the open never finishes. The pump after `join` runs whatever work
        // the open left queued, such as a new tab.
        std::atomic<bool> done { false };
        std::thread opener([&] {
            open_in_portal_tab(app(), address);
            done = true;
        });
        while (!done) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        opener.join();
        pump();
    }
    void open_now(std::string const& path) { open_now(url::parse_url(shared::portal_origin() + path).value()); }
    std::mutex m_mutex;
    std::vector<std::string> m_asked;
};

// Tab 3 was opened last and is asked first, then tab 1 in strip order, and then the two-tab cap
// stops. No tab is in w9, and both refuse, so a fourth tab opens with the whole address and
// becomes active.
TEST_F(PortalOpenTabs, OnlyTwoRefusingTabsAreAskedThenANewTabOpens)
{
    for (auto const* path : { "/crm/1", "/crm/2", "/crm/3" })
        ASSERT_TRUE(open_tab(app(), path, true).has_value());
    pump();
    answer_with("refused");
    open_now("/inbox?ws=w9#m1");
    EXPECT_EQ(m_asked, (std::vector<std::string> { "tab-3", "tab-1" }));
    ASSERT_EQ(strip().size(), 4u);
    EXPECT_EQ(active(), 4u);
    EXPECT_EQ(engine().view("tab-4")->url, shared::portal_origin() + "/inbox?ws=w9#m1");
}

// Tab 1 is put in workspace w1 to match the address's ws=w1, so it is asked first. It answers
// "open", so no other tab is asked, no tab is added, and tab 1 becomes active.
TEST_F(PortalOpenTabs, TheTabThatShowsItBecomesActive)
{
    for (auto const* path : { "/crm/1", "/crm/2" })
        ASSERT_TRUE(open_tab(app(), path, true).has_value());
    {
        auto tabs = lock_tabs(app());
        tabs->find(1u)->workspace_id = "w1";
    }
    pump();
    answer_with("refused", "tab-1");
    open_now("/crm?ws=w1");
    EXPECT_EQ(m_asked, (std::vector<std::string> { "tab-1" }));
    EXPECT_EQ(strip().size(), 2u);
    EXPECT_EQ(active(), 1u);
}

// The side panel's portal address whose path begins with two slashes opens in a new portal tab
// when no tab takes it: read again as a path, that text would name another host and be refused.
TEST_F(PortalOpenTabs, APathThatReadsAsAnotherHostOpensFromTheOneParse)
{
    ASSERT_TRUE(open_tab(app(), "/crm", true).has_value());
    pump();
    answer_with("refused");
    open_now("//evil.example/x?ws=w1");
    EXPECT_EQ(m_asked, (std::vector<std::string> { "tab-1" }));
    ASSERT_EQ(strip().size(), 2u);
    EXPECT_EQ(active(), 2u);
    ASSERT_TRUE(engine().view("tab-2").has_value());
    EXPECT_EQ(engine().view("tab-2")->url, shared::portal_origin() + "//evil.example/x?ws=w1");
}

// An address outside the portal asks no tab, even though every tab would answer "open", and it
// adds no tab.
TEST_F(PortalOpenTabs, AWebAddressOpensNothing)
{
    ASSERT_TRUE(open_tab(app(), "/crm", true).has_value());
    pump();
    answer_with("open");
    open_now(url::parse_url("https://acme.com.au/").value());
    EXPECT_TRUE(m_asked.empty());
    EXPECT_EQ(strip().size(), 1u);
}

}  // namespace
}  // namespace quillmont::tabs
