// Link routing on the fake engine: where each kind of address goes (portal tab, web-site tab,
// the system, nowhere), where the new tab lands in the strip, the sign-in return, and the rules
// that keep a page from handing addresses to the system at will.
#include "shared/address_rules.h"
#include "tabs/link_routing.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace quillmont::tabs {
namespace {

using testing_support::TabsAppTest;

class LinkRoutingTest : public TabsAppTest {
protected:
    void SetUp() override
    {
        TabsAppTest::SetUp();
        m_system.clear();
        // Routing from a page's events runs on threads of its own.
        app().state_of<LinkRouting>().opener = [this](std::string const& address) {
            std::lock_guard lock(m_system_mutex);
            m_system.push_back(address);
        };
    }
    void open_portal_tabs(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(open_tab(app(), "/crm/" + std::to_string(i), true).has_value());
        pump();
    }
    std::string url_of(std::string const& label)
    {
        auto tabs = lock_tabs(app());
        auto* tab = tabs->find(std::string_view(label));
        return tab ? tab->url : "";
    }
    std::mutex m_system_mutex;
    std::vector<std::string> m_system;
};

TEST_F(LinkRoutingTest, WhereEachAddressGoes)
{
    struct Case {
        std::string address;
        std::optional<std::string> opener;  // none: from the side panel
        std::vector<std::string> strip;     // after routing, starting from tab-1 .. tab-3
        char const* new_tab_url;            // the new tab's address, "" when none opened
        bool new_tab_site;
        std::vector<std::string> system;
    };
    auto const portal = shared::portal_origin();
    std::vector<Case> const cases {
        // A side-panel link to a web site: a web-site tab at the end, active.
        { "https://example.com/a?b#c", std::nullopt, { "tab-1", "tab-2", "tab-3", "tab-4" }, "https://example.com/a?b#c", true, {} },
        // A portal page in tab 2 that opens a web site: the new tab right after it.
        { "https://example.com/", "tab-2", { "tab-1", "tab-2", "tab-4", "tab-3" }, "https://example.com/", true, {} },
        // Another portal page: a portal tab with path, query and fragment.
        { portal + "/crm/contacts?id=4#notes", "tab-1", { "tab-1", "tab-4", "tab-2", "tab-3" }, "/crm/contacts?id=4#notes", false, {} },
        { "mailto:ann@example.com", "tab-2", { "tab-1", "tab-2", "tab-3" }, "", false, { "mailto:ann@example.com" } },
        { "tel:+61312345678", "tab-3", { "tab-1", "tab-2", "tab-3" }, "", false, { "tel:+61312345678" } },
        // The sign-in hosts go to the person's browser, never into a tab.
        { "https://accounts.google.com/o/oauth2", "tab-1", { "tab-1", "tab-2", "tab-3" }, "", false, { "https://accounts.google.com/o/oauth2" } },
        { "https://LOGIN.microsoftonline.com/x", "tab-1", { "tab-1", "tab-2", "tab-3" }, "", false, { "https://login.microsoftonline.com/x" } },
        { "https://accounts.google.com./o", "tab-1", { "tab-1", "tab-2", "tab-3" }, "", false, { "https://accounts.google.com./o" } },
        // Dropped: schemes the system is not given, and this machine's own pages.
        { "ftp://example.com/file", "tab-1", { "tab-1", "tab-2", "tab-3" }, "", false, {} },
        { "javascript:alert(1)", "tab-1", { "tab-1", "tab-2", "tab-3" }, "", false, {} },
        { "http://quillmont.localhost/index.html", "tab-1", { "tab-1", "tab-2", "tab-3" }, "", false, {} },
        { "not an address", "tab-1", { "tab-1", "tab-2", "tab-3" }, "", false, {} },
        // An opener that is gone: the tab opens at the end.
        { "https://example.org/", "tab-9", { "tab-1", "tab-2", "tab-3", "tab-4" }, "https://example.org/", true, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        TearDown();
        SetUp();
        open_portal_tabs(3);
        if (c.opener)
            route_tab_link(app(), c.address, { .view = *c.opener, .user_gesture = true });
        else
            route_side_link(app(), c.address, { .view = "side", .user_gesture = true });
        pump();
        EXPECT_EQ(strip(), c.strip);
        EXPECT_EQ(m_system, c.system);
        if (*c.new_tab_url) {
            EXPECT_EQ(active(), 4u);
            EXPECT_EQ(url_of("tab-4"), c.new_tab_url);
            EXPECT_EQ(tab_is_site(app(), "tab-4"), c.new_tab_site);
        } else {
            EXPECT_EQ(active(), 3u);
        }
    }
}

// A portal address whose path begins with two slashes: its path, query and fragment, read again
// as a path on the portal, would name another host, so a second reading of that text refused the
// portal page the routing had chosen, and the link opened nothing. The tab opens from the one parse.
TEST_F(LinkRoutingTest, APortalPageWhosePathReadsAsAnotherHostStillOpensInAPortalTab)
{
    auto const portal = shared::portal_origin();
    struct Case {
        std::string address;
        std::string shown;  // what the new tab's view loads
        std::string kept;   // the new tab's address
    };
    std::vector<Case> const cases {
        { portal + "//evil.example/x?y#z", portal + "//evil.example/x?y#z", "//evil.example/x?y#z" },
        { portal + "/.//evil.example", portal + "//evil.example", "//evil.example" },
        { portal + "/a/..//b", portal + "//b", "//b" },
        // A user name and password stay behind: the tab loads the portal page alone.
        { "https://me:pw@" + portal.substr(8) + "/crm?x#y", portal + "/crm?x#y", "/crm?x#y" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        TearDown();
        SetUp();
        open_portal_tabs(1);
        route_tab_link(app(), c.address, { .view = "tab-1", .user_gesture = true });
        pump();
        ASSERT_EQ(strip(), (std::vector<std::string> { "tab-1", "tab-2" }));
        EXPECT_EQ(active(), 2u);
        EXPECT_FALSE(tab_is_site(app(), "tab-2"));
        EXPECT_EQ(url_of("tab-2"), c.kept);
        ASSERT_TRUE(engine().view("tab-2").has_value());
        EXPECT_EQ(engine().view("tab-2")->url, c.shown);
        EXPECT_TRUE(m_system.empty());
    }
}

TEST_F(LinkRoutingTest, FullStripOpensNothingAndShowsTheNotice)
{
    open_portal_tabs(12);
    route_tab_link(app(), "https://example.com/", { .view = "tab-3", .user_gesture = true });
    pump();
    EXPECT_EQ(strip().size(), 12u);
    auto tabs = lock_tabs(app());
    ASSERT_TRUE(tabs->notice.has_value());
    EXPECT_EQ(tabs->notice->text, tab_limit_notice());
}

TEST_F(LinkRoutingTest, SignInReturnLoadsInItsPortalTabOrOpensANewOne)
{
    open_portal_tabs(2);
    auto const back = shared::portal_origin() + "/auth/app-return?code=1";
    open_return_in_tab(app(), "tab-1", back, "/auth/app-return?code=1");
    pump();
    EXPECT_EQ(active(), 1u);
    EXPECT_EQ(engine().view("tab-1")->url, back);

    // The tab left the portal meanwhile: it only comes to the front.
    app().navigate_view("tab-2", "https://example.com/");
    pump();
    open_return_in_tab(app(), "tab-2", back, "/auth/app-return?code=2");
    pump();
    EXPECT_EQ(active(), 2u);
    EXPECT_EQ(engine().view("tab-2")->url, "https://example.com/");

    close_tab(app(), 1);
    pump();
    open_return_in_tab(app(), "tab-1", back, "/auth/app-return?code=3");
    pump();
    EXPECT_EQ(strip(), (std::vector<std::string> { "tab-2", "tab-3" }));
    EXPECT_EQ(active(), 3u);
    EXPECT_EQ(url_of("tab-3"), "/auth/app-return?code=3");
}

TEST(HandoffVerdicts, WhatAPageMayHandToTheSystem)
{
    using platform::Millis;
    using platform::SteadyTime;
    SteadyTime const now { Millis(100'000) };
    struct Case {
        char const* address;
        shared::HandoffSource source;
        std::optional<SteadyTime> last;
        HandoffVerdict expected;
    };
    shared::HandoffSource const page { .view = "tab-1" };
    shared::HandoffSource const gesture { .view = "tab-1", .user_gesture = true };
    shared::HandoffSource const frame { .view = "tab-1", .user_gesture = true, .main_frame = false };
    shared::HandoffSource const frame_alone { .view = "tab-1", .main_frame = false };
    shared::HandoffSource const scripted { .view = "tab-1", .user_gesture = true, .scripted = true };
    shared::HandoffSource const scripted_frame { .view = "tab-1", .user_gesture = true, .main_frame = false, .scripted = true };
    std::vector<Case> const cases {
        // The dialler and the mail program: only at the person's click or key, in any frame.
        { "mailto:a@example.com", page, std::nullopt, HandoffVerdict::NoGesture },
        { "tel:123", page, std::nullopt, HandoffVerdict::NoGesture },
        { "mailto:a@example.com", frame_alone, std::nullopt, HandoffVerdict::NoGesture },
        { "mailto:a@example.com", gesture, now - Millis(1), HandoffVerdict::Hand },
        { "tel:123", frame, std::nullopt, HandoffVerdict::Hand },
        // An address the page's script chose within the person's click or key: one a second.
        { "mailto:a@example.com", scripted, std::nullopt, HandoffVerdict::Hand },
        { "tel:123", scripted, now - Millis(999), HandoffVerdict::TooSoon },
        { "tel:123", scripted_frame, now - Millis(1000), HandoffVerdict::Hand },
        // The person's browser: a page by itself once a second, a frame by itself never.
        { "https://example.com/", page, std::nullopt, HandoffVerdict::Hand },
        { "https://example.com/", page, now - Millis(999), HandoffVerdict::TooSoon },
        { "https://example.com/", page, now - Millis(1000), HandoffVerdict::Hand },
        { "https://example.com/", gesture, now - Millis(1), HandoffVerdict::Hand },
        { "https://example.com/", frame_alone, std::nullopt, HandoffVerdict::NotMainFrame },
        { "https://example.com/", frame, std::nullopt, HandoffVerdict::Hand },
        { "http://quillmont.localhost/bar.html", gesture, std::nullopt, HandoffVerdict::LocalAddress },
        { "http://QUILLMONT.LOCALHOST./bar.html", gesture, std::nullopt, HandoffVerdict::LocalAddress },
        { "https://x.Quillmont.localhost:8443/", gesture, std::nullopt, HandoffVerdict::LocalAddress },
        { "http://localhost/", gesture, std::nullopt, HandoffVerdict::LocalAddress },
        { "http://LocalHost../", gesture, std::nullopt, HandoffVerdict::LocalAddress },
        { "http://evil.localhost:9000/", page, std::nullopt, HandoffVerdict::LocalAddress },
        { "https://localhost.example.com/", page, std::nullopt, HandoffVerdict::Hand },
        { "https://notlocalhost/", page, std::nullopt, HandoffVerdict::Hand },
        { "ftp://example.com/", gesture, std::nullopt, HandoffVerdict::NotHandled },
        { "file:///etc/passwd", gesture, std::nullopt, HandoffVerdict::NotHandled },
        { "", gesture, std::nullopt, HandoffVerdict::NotHandled },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(handoff_verdict(c.address, c.source, c.last, now), c.expected);
    }
}

TEST_F(LinkRoutingTest, APageCannotStartTheMailProgramOrThePersonsBrowserInALoop)
{
    open_portal_tabs(2);
    auto const sign_in = "https://accounts.google.com/loop";
    auto navigate = [&](std::string const& view, std::string const& address, bool main_frame) {
        engine().raise_navigation({ .view = view, .url = address, .kind = address.starts_with("mailto:")
                ? platform::NavigationKind::OtherScheme : platform::NavigationKind::Document, .main_frame = main_frame });
        pump();
    };
    // The mail program never starts without the person.
    for (int i = 0; i < 5; ++i)
        navigate("tab-1", "mailto:loop@example.com", true);
    EXPECT_TRUE(m_system.empty());
    // The person's browser: one address a second.
    for (int i = 0; i < 5; ++i)
        navigate("tab-1", sign_in, true);
    EXPECT_EQ(m_system.size(), 1u);
    // Another view has its own second; an embedded frame gets nothing.
    navigate("tab-2", sign_in, true);
    navigate("tab-2", sign_in, false);
    EXPECT_EQ(m_system.size(), 2u);
    advance(platform::Millis(1000));
    navigate("tab-1", sign_in, true);
    EXPECT_EQ(m_system.size(), 3u);
    // A click of the person's opens the mail program however soon it comes.
    engine().raise_new_window({ .view = "tab-1", .url = "mailto:click@example.com", .user_gesture = true });
    pump();
    EXPECT_EQ(m_system, (std::vector<std::string> { sign_in, sign_in, sign_in, "mailto:click@example.com" }));
    // An address the page's script goes to at the person's clicks: one a second, however fast they click.
    auto scripted = [&] {
        engine().raise_navigation({ .view = "tab-1", .url = "mailto:script@example.com", .kind = platform::NavigationKind::OtherScheme,
            .user_gesture = true, .scripted = true });
        pump();
    };
    scripted();
    advance(platform::Millis(1000));
    scripted();
    scripted();
    EXPECT_EQ(m_system, (std::vector<std::string> { sign_in, sign_in, sign_in, "mailto:click@example.com", "mailto:script@example.com" }));
}

// The side panel's addresses go on with who asked for them: the mail program and the dialler start
// at the person's click only, in its page or in a frame of it, as a tab's.
TEST_F(LinkRoutingTest, TheSidePanelHandsOverWhatThePersonAskedForOnly)
{
    platform::ChildViewOptions options { .label = "side" };
    options.handlers.navigation = shared::navigation_handler(app(), "side", routing_links(app()));
    options.handlers.new_window = shared::new_window_handler(app(), "side", routing_links(app()));
    ASSERT_TRUE(app().build_child_view("main", options));
    engine().raise_new_window({ .view = "side", .url = "mailto:frame@example.com", .user_gesture = true, .main_frame = false });
    engine().raise_navigation(
        { .view = "side", .url = "tel:+611", .kind = platform::NavigationKind::OtherScheme, .main_frame = false });
    engine().raise_new_window({ .view = "side", .url = "mailto:page@example.com" });
    engine().raise_new_window({ .view = "side", .url = "mailto:again@example.com" });
    engine().raise_new_window({ .view = "side", .url = "mailto:click@example.com", .user_gesture = true });
    // The routing runs on threads of its own; the App waits for them as it goes.
    TearDown();
    auto const system = m_system;
    SetUp();
    EXPECT_EQ(system.size(), 2u);
    EXPECT_EQ(std::ranges::count(system, "mailto:frame@example.com"), 1);
    EXPECT_EQ(std::ranges::count(system, "mailto:click@example.com"), 1);
}

}  // namespace
}  // namespace quillmont::tabs
