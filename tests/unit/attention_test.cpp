// The attention count and the tab page events on the fake engine: the unread count read from
// titles, the window title, badge and tooltip of the active tab only, the turn between portal tab
// and web-site tab at the start of a load, the address at its end, and what the page-event
// listeners hear.
#include "platform/desktop/taskbar.h"
#include "platform/desktop/tray.h"
#include "shared/address_rules.h"
#include "shared/settings.h"
#include "tabs/attention.h"
#include "tabs/page_events.h"
#include "tabs/tab_handlers.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

namespace quillmont::tabs {
namespace {

using testing_support::TabsAppTest;

TEST(UnreadCount, IsTheNumberInBracketsAtTheStartOfTheTitle)
{
    struct Case {
        char const* title;
        std::uint32_t unread;
    } const cases[] = {
        { "(3) Inbox", 3 },
        { "(12) Inbox", 12 },
        { "(99+) Inbox", 99 },
        { "( 7 ) Inbox", 7 },
        { "(+4) Inbox", 4 },
        { "(\xc2\xa0" "5\xe3\x80\x80) Inbox", 5 },
        { "(4294967295) Inbox", 4294967295u },
        { "(4294967296) Inbox", 0 },
        { "(abc) Inbox", 0 },
        { "Inbox (3)", 0 },
        { "(3 Inbox", 0 },
        { "() Inbox", 0 },
        { "(+) Inbox", 0 },
        { "(-3) Inbox", 0 },
        { "(3 4) Inbox", 0 },
        { "", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(unread_from_title(c.title), c.unread);
    }
}

TEST(AttentionTexts, TooltipWindowTitleAndBadge)
{
    EXPECT_EQ(attention_tooltip(0), "Quillmont");
    EXPECT_EQ(attention_tooltip(1), "Quillmont: 1 thing needs you");
    EXPECT_EQ(attention_tooltip(2), "Quillmont: 2 things need you");
    EXPECT_EQ(attention_tooltip(120), "Quillmont: 120 things need you");
    EXPECT_EQ(window_title_text("Inbox", "Acme"), "Inbox \u00B7 Acme");
    EXPECT_EQ(window_title_text("Inbox", ""), "Inbox");
    EXPECT_EQ(badge_for(0), Badge::None);
    EXPECT_EQ(badge_text(badge_for(1)), "1");
    EXPECT_EQ(badge_text(badge_for(9)), "9");
    EXPECT_EQ(badge_text(badge_for(10)), "9+");
    EXPECT_FALSE(badge_png(Badge::None));
    // Every badge is a 64 x 64 picture that decodes.
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        auto const png = badge_png(badge_for(static_cast<std::uint32_t>(n)));
        ASSERT_TRUE(png);
        auto const picture = platform::decode_png(*png);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 64);
        EXPECT_EQ(picture->height, 64);
    }
}

// A portal tab (1) and a web site (2); tray icon "main" as the program builds it.
class Attention : public TabsAppTest {
protected:
    void SetUp() override
    {
        TabsAppTest::SetUp();
        ASSERT_TRUE(platform::build_tray(app(), { .id = "main", .tooltip = "Quillmont" }));
        add_tab_page_listener(app(), [this](platform::App&, TabPageEvent const& event) { m_events.push_back(event); });
        ASSERT_TRUE(open_tab(app(), "/crm", true));
        ASSERT_TRUE(open_tab(app(), "https://example.com/", false));
        pump();
    }

    void title(std::string const& label, std::string const& text)
    {
        handle_tab_title(app(), label, text);
        pump();
    }
    std::string window_title() { return app().window_by_label("main")->options.title; }
    std::string tooltip() { return platform::tray_by_id(app(), "main")->tooltip; }
    std::string badge()
    {
        auto const overlay = platform::taskbar_overlay(app(), "main");
        return overlay ? overlay->description : "none";
    }
    Tab tab(std::uint32_t id)
    {
        auto tabs = lock_tabs(app());
        return *tabs->find(id);
    }

    std::vector<TabPageEvent> m_events;
};

TEST_F(Attention, TheActivePortalTabsCountReachesBadgeTooltipAndTitle)
{
    struct Step {
        char const* title;
        std::string badge;
        std::string tooltip;
    } const steps[] = {
        { "(1) Inbox", "1", "Quillmont: 1 thing needs you" },
        { "(3) Inbox", "3", "Quillmont: 3 things need you" },
        { "(12) Inbox", "9+", "Quillmont: 12 things need you" },
        { "Inbox", "none", "Quillmont" },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.title);
        title("tab-1", step.title);
        EXPECT_EQ(badge(), step.badge);
        EXPECT_EQ(tooltip(), step.tooltip);
    }
    EXPECT_EQ(window_title(), "Inbox");
    {
        auto tabs = lock_tabs(app());
        tabs->find(1u)->page = "Deals";
        tabs->find(1u)->workspace = "Acme";
    }
    update_attention(app());
    pump();
    EXPECT_EQ(window_title(), "Deals \u00B7 Acme");
}

TEST_F(Attention, OnlyTheActiveTabCounts)
{
    title("tab-1", "(2) Inbox");
    ASSERT_EQ(tooltip(), "Quillmont: 2 things need you");
    // A background tab's count is kept for the title bar but changes nothing outside it.
    {
        auto tabs = lock_tabs(app());
        tabs->find(2u)->site = false;
    }
    title("tab-2", "(7) Other");
    EXPECT_EQ(tab(2).unread, 7u);
    EXPECT_EQ(tooltip(), "Quillmont: 2 things need you");
    EXPECT_EQ(badge(), "2");

    activate_tab(app(), 2);
    pump();
    EXPECT_EQ(tooltip(), "Quillmont: 7 things need you");
    EXPECT_EQ(badge(), "7");
}

TEST_F(Attention, AWebSitesBracketedTitleIsNoCountAndTellsTheListenersWhenActive)
{
    title("tab-2", "(5) News");
    EXPECT_EQ(tab(2).unread, 0u);
    EXPECT_TRUE(m_events.empty()) << "a background tab tells nothing";

    activate_tab(app(), 2);
    pump();
    title("tab-2", "(6) News");
    EXPECT_EQ(tab(2).unread, 0u);
    EXPECT_EQ(tooltip(), "Quillmont");
    EXPECT_EQ(badge(), "none");
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].change, TabPageChange::PageChanged);
    EXPECT_EQ(m_events[0].label, "tab-2");
    EXPECT_EQ(m_events[0].settle, kSettleAfterTitle);
}

TEST_F(Attention, WithoutAnActiveTabTheProductNameShows)
{
    title("tab-1", "(4) Inbox");
    {
        auto tabs = lock_tabs(app());
        tabs->active = 0;
    }
    update_attention(app());
    pump();
    EXPECT_EQ(window_title(), "Quillmont");
    EXPECT_EQ(tooltip(), "Quillmont");
    EXPECT_EQ(badge(), "none");
}

TEST_F(Attention, APortalTabTurnsIntoAWebSiteAtTheStartOfTheLoadAndLosesItsPortalNames)
{
    {
        auto tabs = lock_tabs(app());
        auto* portal = tabs->find(1u);
        portal->page = "Inbox";
        portal->workspace = "Acme";
        portal->workspace_id = "w1";
        portal->color = "#123";
        portal->call = Call { .state = "live", .caller = "Ann" };
    }
    handle_tab_page_load(app(), "tab-1", "https://news.example/a", PageLoad::Started);
    pump();
    auto started = tab(1);
    EXPECT_TRUE(started.site);
    EXPECT_TRUE(started.loading);
    EXPECT_EQ(started.url, "https://news.example/a");
    EXPECT_TRUE(started.page.empty());
    EXPECT_TRUE(started.workspace.empty());
    EXPECT_TRUE(started.workspace_id.empty());
    EXPECT_TRUE(started.color.empty());
    EXPECT_FALSE(started.call);
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].change, TabPageChange::SiteFlipped);
    EXPECT_TRUE(m_events[0].site);

    engine().raise_url_changed("tab-1", "https://news.example/b?x#y");
    handle_tab_page_load(app(), "tab-1", "https://news.example/b?x#y", PageLoad::Finished);
    pump();
    EXPECT_FALSE(tab(1).loading);
    EXPECT_EQ(tab(1).url, "https://news.example/b?x#y");
    EXPECT_EQ(shared::load_settings(app()).tabs.at(0).path, "https://news.example/b?x#y");
    ASSERT_EQ(m_events.size(), 2u);
    EXPECT_EQ(m_events[1].change, TabPageChange::PageChanged);
    EXPECT_EQ(m_events[1].settle, kSettleAfterLoad);
}

TEST_F(Attention, AWebSiteTurnsIntoAPortalTabAndKeepsThePortalPathAtTheEnd)
{
    activate_tab(app(), 2);
    pump();
    m_events.clear();
    handle_tab_page_load(app(), "tab-2", shared::portal_origin() + "/crm/deals?x=1#top", PageLoad::Started);
    pump();
    EXPECT_FALSE(tab(2).site);
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_FALSE(m_events[0].site);
    handle_tab_page_load(app(), "tab-2", shared::portal_origin() + "/crm/deals?x=1#top", PageLoad::Finished);
    pump();
    EXPECT_EQ(tab(2).url, "/crm/deals?x=1#top");
    EXPECT_EQ(m_events.size(), 1u) << "a portal page's load tells nothing more";
}

TEST_F(Attention, BlankAndBuiltInPagesChangeOnlyTheLoadingFlag)
{
    for (std::string page : { std::string("about:blank"), app().internal_url("index.html") }) {
        SCOPED_TRACE(page);
        auto const before = tab(2);
        handle_tab_page_load(app(), "tab-2", page, PageLoad::Started);
        pump();
        EXPECT_TRUE(tab(2).loading);
        EXPECT_EQ(tab(2).site, before.site);
        EXPECT_EQ(tab(2).url, before.url);
        handle_tab_page_load(app(), "tab-2", page, PageLoad::Finished);
        pump();
        EXPECT_FALSE(tab(2).loading);
        EXPECT_EQ(tab(2).url, before.url);
    }
    // Events for a tab that is gone change nothing.
    handle_tab_page_load(app(), "tab-9", "https://example.com/", PageLoad::Started);
    handle_tab_title(app(), "tab-9", "(3) x");
    pump();
    EXPECT_TRUE(m_events.empty());
}

TEST_F(Attention, ALoadTheTabsPolicyLetsThroughStartsIt)
{
    activate_tab(app(), 2);
    pump();
    auto decision = engine().raise_navigation({ .view = "tab-2", .url = "https://example.com/next" });
    pump();
    ASSERT_TRUE(*decision);
    EXPECT_EQ(**decision, platform::NavigationDecision::Allow);
    EXPECT_TRUE(tab(2).loading);
    EXPECT_EQ(tab(2).url, "https://example.com/next");
}

}  // namespace
}  // namespace quillmont::tabs
