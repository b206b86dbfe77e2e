// The tab model: which targets a tab takes, how a tab is made from a saved entry, the portal app
// key, and what the settings keep of the strip.
#include "shared/address_rules.h"
#include "tabs/bar_state.h"
#include "tabs/tab_target.h"
#include "tabs/tabs.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillmont::tabs {
namespace {

using testing_support::TabsAppTest;

// An https address of exactly `bytes` bytes.
std::string address_of_size(std::size_t bytes)
{
    std::string address = "https://example.com/";
    address.append(bytes - address.size(), 'a');
    return address;
}

TEST(ParseTabTarget, AcceptsPortalPathsAndPlainWebAddressesOnly)
{
    struct Case {
        std::string text;
        std::optional<std::string> href;
    };
    std::string const portal = shared::portal_origin();
    Case const cases[] = {
        { "/", portal + "/" },
        { "/crm", portal + "/crm" },
        { "/crm?x=1#top", portal + "/crm?x=1#top" },
        { "//evil.example/", std::nullopt },
        { "/\\evil.example/", std::nullopt },
        { "", std::nullopt },
        { "crm", std::nullopt },
        { "https://example.com/a", "https://example.com/a" },
        { "http://example.com", "http://example.com/" },
        { "ftp://example.com/", std::nullopt },
        { "javascript:alert(1)", std::nullopt },
        { "file:///etc/passwd", std::nullopt },
        { "https://user@example.com/", std::nullopt },
        { "https://user:secret@example.com/", std::nullopt },
        { "https://:secret@example.com/", std::nullopt },
        { "http://quillmont.localhost/index.html", std::nullopt },
        { address_of_size(kMaxTargetBytes), address_of_size(kMaxTargetBytes) },
        { address_of_size(kMaxTargetBytes + 1), std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        auto const parsed = parse_tab_target(c.text);
        ASSERT_EQ(parsed.has_value(), c.href.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->href(), *c.href);
        }
    }
}

TEST(NewTab, TakesItsKindFromTheExactBytesOfThePath)
{
    struct Case {
        std::string path;
        bool site;
    };
    Case const cases[] = {
        { "https://example.com/", true },
        { "http://example.com/", true },
        { "HTTPS://example.com/", false },
        { "/crm", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto const tab = new_tab(7, shared::SavedTab { .path = c.path, .page = "P", .workspace = "W", .color = "#abc", .section = "crm" });
        EXPECT_EQ(tab.label, "tab-7");
        EXPECT_EQ(tab.id, 7u);
        EXPECT_EQ(tab.url, c.path);
        EXPECT_EQ(tab.site, c.site);
        EXPECT_EQ(tab.saved_page, "P");
        EXPECT_EQ(tab.saved_workspace, "W");
        EXPECT_EQ(tab.saved_color, "#abc");
        EXPECT_EQ(tab.section, "crm");
        EXPECT_TRUE(tab.page.empty() && tab.workspace.empty() && tab.workspace_id.empty() && tab.color.empty() && tab.title.empty());
        EXPECT_FALSE(tab.call || tab.view_created || tab.loading);
        EXPECT_EQ(tab.unread, 0u);
    }
}

TEST(PortalAppKey, NeedsARunOfAtLeast32HexDigitsUnderAnAppsPath)
{
    std::string const hex32 = "0123456789abcdefABCDEF0123456789";
    std::string const uuid = "123e4567-e89b-12d3-a456-426614174000";
    struct Case {
        std::string path;
        std::optional<std::string> key;
    };
    Case const cases[] = {
        { "/apps/", std::nullopt },
        { "/work/apps/", std::nullopt },
        { "/apps", std::nullopt },
        { "/apps/" + hex32.substr(0, 31), std::nullopt },
        { "/apps/" + hex32, "/apps/" + hex32 },
        { "/apps/" + hex32 + "/settings?x=1", "/apps/" + hex32 },
        { "/work/apps/" + uuid, "/apps/" + uuid },
        { "/work/apps/" + uuid + "#x", "/apps/" + uuid },
        { "/crm/apps/" + hex32, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(portal_app_key(c.path), c.key);
    }
}

TEST(PortalUrlParts, PathQueryAndFragment)
{
    struct Case {
        std::string address;
        std::string parts;
    };
    Case const cases[] = {
        { shared::portal_origin() + "/a/b?x=1#top", "/a/b?x=1#top" },
        { shared::portal_origin(), "/" },
        { shared::portal_origin() + "/a?#", "/a?#" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        auto const parsed = url::parse_url(c.address);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(portal_url_parts(*parsed), c.parts);
    }
}

Tab named_tab(std::uint32_t id, std::string url, std::string title, std::string section = {})
{
    auto tab = new_tab(id, shared::SavedTab { .path = std::move(url), .section = std::move(section) });
    tab.title = std::move(title);
    return tab;
}

TEST(SavedStrip, KeepsWhatThePersonSeesAndTheActiveIndex)
{
    Tabs tabs;
    tabs.tabs.push_back(named_tab(1, "/crm", "Acme \u00b7 Inbox", "crm"));
    tabs.tabs.push_back(named_tab(2, "/", "", "home"));  // shows the product name: saved as ""
    tabs.tabs.push_back(named_tab(3, "https://www.example.com/x", "  ", "crm"));  // a site's section is not saved
    tabs.active = 3;
    auto const strip = saved_strip(tabs);
    std::vector<shared::SavedTab> const expected {
        { .path = "/crm", .page = "Inbox", .workspace = "Acme", .color = "", .section = "crm" },
        { .path = "/", .page = "", .workspace = "", .color = "", .section = "home" },
        { .path = "https://www.example.com/x", .page = "example.com", .workspace = "example.com", .color = "", .section = "" },
    };
    EXPECT_EQ(strip.tabs, expected);
    EXPECT_EQ(strip.active_tab, 2u);

    tabs.active = 99;
    EXPECT_EQ(saved_strip(tabs).active_tab, 0u);
    EXPECT_EQ(saved_strip(Tabs {}).active_tab, 0u);
    EXPECT_TRUE(saved_strip(Tabs {}).tabs.empty());
}

class SaveTabs : public TabsAppTest { };

TEST_F(SaveTabs, ReplacesOnlyTheTabListAndTheActiveIndex)
{
    shared::save_settings(app(), shared::Settings { .autostart_set = true, .tabs = { { .path = "/old" } }, .active_tab = 5, .side_closed = true, .numbers_off = true });
    {
        auto tabs = lock_tabs(app());
        tabs->tabs.push_back(named_tab(1, "/crm", ""));
        tabs->tabs.push_back(named_tab(2, "https://example.com/", "Example"));
        tabs->active = 2;
    }
    save_tabs(app());
    auto const saved = shared::load_settings(app());
    EXPECT_TRUE(saved.autostart_set);
    EXPECT_TRUE(saved.side_closed);
    EXPECT_TRUE(saved.numbers_off);
    ASSERT_EQ(saved.tabs.size(), 2u);
    EXPECT_EQ(saved.tabs[0].path, "/crm");
    EXPECT_EQ(saved.tabs[1].path, "https://example.com/");
    EXPECT_EQ(saved.tabs[1].page, "Example");
    EXPECT_EQ(saved.active_tab, 1u);
}

TEST_F(SaveTabs, ASaveWritesTheStripAsItIsWhenItsSettingsCycleRuns)
{
    // Another setting's cycle holds the file while a save is asked for and the strip then changes:
    // what lands on disk is the strip as it is when the save gets its turn, not an older copy.
    {
        auto tabs = lock_tabs(app());
        tabs->tabs.push_back(named_tab(1, "/crm", ""));
        tabs->active = 1;
    }
    std::thread saver;
    shared::update_settings(app(), [&](shared::Settings& settings) {
        settings.side_closed = true;
        saver = std::thread([this] { save_tabs(app()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto tabs = lock_tabs(app());
        tabs->tabs.push_back(named_tab(2, "/deals", ""));
        tabs->active = 2;
    });
    saver.join();
    auto const saved = shared::load_settings(app());
    EXPECT_TRUE(saved.side_closed);
    ASSERT_EQ(saved.tabs.size(), 2u);
    EXPECT_EQ(saved.tabs[1].path, "/deals");
    EXPECT_EQ(saved.active_tab, 1u);
}

TEST_F(SaveTabs, LookupsAnswerNothingForMissingTabs)
{
    EXPECT_EQ(tab_id_by_label(app(), "tab-1"), std::nullopt);
    EXPECT_EQ(active_tab_label(app()), std::nullopt);
    EXPECT_FALSE(tab_is_site(app(), "tab-1"));
    EXPECT_FALSE(active_tab_is_site(app()));
    EXPECT_EQ(active_tab_view(app()), std::nullopt);
    EXPECT_EQ(active_tab_title(app()), "");
    {
        auto tabs = lock_tabs(app());
        tabs->tabs.push_back(named_tab(4, "https://example.com/", "Example"));
        tabs->tabs.push_back(named_tab(5, "/crm", "Acme \u00b7 Deals"));
        tabs->active = 5;
    }
    EXPECT_EQ(tab_id_by_label(app(), "tab-4"), 4u);
    EXPECT_TRUE(tab_is_site(app(), "tab-4"));
    EXPECT_EQ(active_tab_label(app()), "tab-5");
    EXPECT_FALSE(active_tab_is_site(app()));
    EXPECT_EQ(active_tab_title(app()), "Deals");
}

TEST_F(SaveTabs, NoticeLivesFiveSecondsAndIsDroppedAfter)
{
    set_notice(app(), "Saved");
    advance(platform::Millis(4900));
    {
        auto tabs = lock_tabs(app());
        EXPECT_EQ(fresh_notice(*tabs, app().clock().now()), "Saved");
    }
    advance(platform::Millis(200));
    auto tabs = lock_tabs(app());
    EXPECT_EQ(fresh_notice(*tabs, app().clock().now()), std::nullopt);
    EXPECT_FALSE(tabs->notice.has_value());
}

}  // namespace
}  // namespace quillmont::tabs
