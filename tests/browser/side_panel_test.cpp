// The side panel on real headless Chromium: the fixture portal's panel page in view `side` beside
// a web-site tab, its `panel` messages through the program's command body, the page record read
// from the tab by the program's own reader, and an address opened in an existing portal tab.
#include "platform/app/display.h"
#include "shared/address_rules.h"
#include "shared/settings.h"
#include "shared/web_view_policies.h"
#include "side/panel.h"
#include "side/side.h"
#include "support/browser_app.h"
#include "support/program_gate.h"
#include "support/side_panel.h"
#include "tabs/layout.h"
#include "tabs/link_routing.h"
#include "tabs/side_hookup.h"
#include "tabs/start_path.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "numbers/numbers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quillmont::testing {
namespace {

std::string const kAcme = "https://www.acmeplumbing.com.au";

class SidePanelInBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        m_browser = std::make_unique<BrowserApp>(std::vector<std::string> {},
            std::map<std::string, std::string> { { kAcme, std::string(QM_FIXTURES) + "/sites/www.acmeplumbing.com.au" } });
        auto& app = m_browser->app();
        shared::save_settings(app, shared::Settings {});
        manage_tab_strip_states(app);
        auto started = start_with_side_panel(*m_browser);
        ASSERT_TRUE(started) << started.error();
    }
    void TearDown() override { m_browser.reset(); }

    platform::App& app() { return m_browser->app(); }
    side::Side& side() { return side::lock_side(app()); }

    Json evaluate(std::string const& label, std::string const& script) { return page_value(*m_browser, label, script); }
    Json panel_messages(std::string const& type) { return testing::panel_messages(*m_browser, type); }
    bool panel_open()
    {
        auto const view = app().view_by_label("side");
        return view && view->visible && side().fraction.load() == side::kOpenFraction && !side().animating.load();
    }

    std::unique_ptr<BrowserApp> m_browser;
};

TEST_F(SidePanelInBrowser, ShowsBesideAWebSiteTabWithTheRecordTheReaderMadeAndHandsAddressesToThePortalTab)
{
    ASSERT_TRUE(tabs::open_tab(app(), "/crm", true).has_value());
    ASSERT_TRUE(m_browser->wait_loaded("tab-1", "/crm"));
    EXPECT_FALSE(app().view_by_label("side")) << "a portal tab has no panel";

    ASSERT_TRUE(tabs::open_tab(app(), kAcme + "/", true).has_value());
    ASSERT_TRUE(wait_until([&] { return panel_open(); }));
    // The panel takes its base width at the right; the tab and its address bar keep the rest.
    ASSERT_TRUE(wait_until([&] {
        auto const panel = app().view_by_label("side");
        auto const tab = app().view_by_label("tab-2");
        return panel && tab && panel->bounds == platform::Rect { 960, 42, 400, 838 } && tab->bounds.width == 960;
    }));

    // The flag came before the portal's init script, which then offered the panel's members; a
    // frame inside the panel is never the panel.
    EXPECT_EQ(evaluate("side", "window.__QM_DESKTOP_PANEL__ === true && typeof window.__QM_DESKTOP__.panel.post === 'function'"), true);
    EXPECT_EQ(evaluate("side", "new Promise((done) => { const f = document.createElement('iframe'); f.src = '/crm';"
                               " f.onload = () => done(f.contentWindow.__QM_DESKTOP_PANEL__ === undefined); document.body.append(f); })"),
        true);

    // "ready" on load: the sites reply, then the web site's record read by the program's reader.
    ASSERT_TRUE(wait_until([&] { return panel_messages("page").size() == 1; }));
    EXPECT_EQ(panel_messages("sites"), Json::parse(R"([{"sites":[],"source":"qm-ext","type":"sites"}])"));
    auto const page = panel_messages("page")[0]["page"];
    EXPECT_EQ(page["access"], "read");
    EXPECT_EQ(page["host"], "www.acmeplumbing.com.au");
    EXPECT_EQ(page["url"], kAcme + "/");
    EXPECT_EQ(page["phones"], Json::parse(R"(["+61390001234","+61412345678"])"));
    EXPECT_EQ(page["organisation"]["name"], "Acme Plumbing");
    EXPECT_EQ(page["heading"], "Melbourne's friendly plumbers");

    // Unchanged, a finished load sends nothing new; asked for, the record comes again.
    side::refresh_panel_page(app(), side::kLoadRefresh);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(panel_messages("page").size(), 1u);
    evaluate("side", "document.getElementById('request-page').click()");
    ASSERT_TRUE(wait_until([&] { return panel_messages("page").size() == 2; }));

    // The panel asks for a portal address: the portal tab shows it in place and becomes active,
    // and the panel slides away from the portal tab.
    evaluate("side", "document.getElementById('open').click()");
    ASSERT_TRUE(wait_until([&] {
        auto tabs = tabs::lock_tabs(app());
        return tabs->active == 1;
    }));
    EXPECT_EQ(evaluate("tab-1", "portal.log.filter((e) => e.kind === 'open').map((e) => e.detail.address)"),
        Json::array({ shared::portal_origin() + "/crm" }));
    EXPECT_EQ(tabs::lock_tabs(app())->tabs.size(), 2u);
    ASSERT_TRUE(wait_until([&] { return !app().view_by_label("side")->visible && side().fraction.load() == 0; }));
}

TEST_F(SidePanelInBrowser, ClosingFromThePanelIsKeptAndALookShowsThePanelBesideTheSite)
{
    ASSERT_TRUE(tabs::open_tab(app(), kAcme + "/", true).has_value());
    ASSERT_TRUE(wait_until([&] { return panel_open(); }));
    ASSERT_TRUE(wait_until([&] { return panel_messages("page").size() == 1; }));

    // A look by eye at the composed window: the site on the left, the panel on the right.
    auto const picture = std::filesystem::path(QM_FIXTURES).parent_path().parent_path() / "build" / "side-panel.png";
    auto const drawn = platform::write_window_png(app(), "main", picture);
    EXPECT_TRUE(drawn.has_value()) << (drawn ? "" : drawn.error());

    evaluate("side", "document.getElementById('close').click()");
    ASSERT_TRUE(wait_until([&] { return !app().view_by_label("side")->visible && side().fraction.load() == 0; }));
    EXPECT_TRUE(shared::load_settings(app()).side_closed);
    EXPECT_FALSE(side::side_shown(app()));
}

}  // namespace
}  // namespace quillmont::testing
