// Tab views on real headless Chromium with their DevTools set-up: the links script turns
// new-window clicks on a web site into web-site tabs with the absolute address and leaves every
// other click to the page, gives frames only the scrollbars and portal pages nothing; the numbers
// binding lives in its own world; the DevTools bridge's answers come from a real page.
#include "shared/web_view_policies.h"
#include "support/browser_app.h"
#include "support/program_gate.h"

#include "cdp/devtools.h"
#include "shared/address_rules.h"
#include "tabs/layout.h"
#include "tabs/start_path.h"
#include "side/side.h"
#include "tabs/side_hookup.h"
#include "tabs/link_routing.h"
#include "tabs/tab_setup.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "numbers/numbers.h"

#include <gtest/gtest.h>

#include <future>

namespace quillmont::testing {
namespace {

using tabs::lock_tabs;

// Each test starts with the harness browser, the tab strip's states, window main at 1024 by 768,
// and one site tab, tab-1, on the fixture's index page.
class TabLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        m_browser = std::make_unique<BrowserApp>();
        auto& app = m_browser->app();
        manage_tab_strip_states(app);
        // Addresses meant for the system are recorded here instead, so a test can check that no
        // click left the program.
        app.state_of<tabs::LinkRouting>().opener = [this](std::string const& address) {
            std::lock_guard lock(m_mutex);
            m_system.push_back(address);
        };
        auto started = m_browser->start();
        ASSERT_TRUE(started) << started.error();
        // The window is made on the UI thread; an empty answer or false fails the set-up.
        auto window = app.post_and_wait<bool>([&] { return app.create_window({ .label = "main", .width = 1024, .height = 768 }).has_value(); });
        ASSERT_TRUE(window.value_or(false));
        auto site = tabs::open_tab(app, site_url("index.html"), true);
        ASSERT_TRUE(site) << site.error();
        ASSERT_TRUE(m_browser->wait_loaded("tab-1", "index.html"));
        // Teal scrollbars on the root show that the tab's set-up script has run before any test
        // clicks.
        ASSERT_TRUE(m_browser->wait_for_script("tab-1", scrollbars_teal("document.documentElement")));
    }

    // Only the start of the value, its first colour, is compared.
    static std::string scrollbars_teal(std::string const& element)
    {
        return "getComputedStyle(" + element + ").scrollbarColor.startsWith('rgba(41, 198, 198, 0.55)')";
    }

    struct Strip {
        std::vector<std::string> labels;
        std::vector<std::string> urls;
        std::vector<bool> sites;
        std::uint32_t active { 0 };
    };
    // Copies the strip under the tabs lock, so tests compare plain values without holding the
    // lock.
    Strip strip()
    {
        Strip out;
        auto tabs = lock_tabs(m_browser->app());
        for (auto const& tab : tabs->tabs) {
            out.labels.push_back(tab.label);
            out.urls.push_back(tab.url);
            out.sites.push_back(tab.site);
        }
        out.active = tabs->active;
        return out;
    }

    // Clicks the middle of the element `selector` (in the frame `frame` when given).
    void click(std::string const& label, std::string const& selector, std::string const& button, int modifiers, std::string const& frame = {})
    {
        // Inside a frame, the element's box is shifted by the frame's own box, because the frame
        // document's coordinates start at the frame.
        std::string const where = frame.empty()
            ? "document.querySelector(" + Json(selector).dump() + ").getBoundingClientRect()"
            : "(() => { const f = document.querySelector(" + Json(frame).dump() + ").getBoundingClientRect();"
              " const r = document.querySelector(" + Json(frame).dump() + ").contentDocument.querySelector(" + Json(selector).dump() + ").getBoundingClientRect();"
              " return { left: f.left + r.left, top: f.top + r.top, width: r.width, height: r.height }; })()";
        // The centre is rounded to whole pixels: a box at left 10 with width 101 gives x 61.
        auto rect = m_browser->evaluate(label, "(() => { const r = " + where + "; return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
        ASSERT_TRUE(rect && rect->is_array()) << (rect ? rect->dump() : rect.error());
        auto clicked = m_browser->click(label, (*rect)[0].get<int>(), (*rect)[1].get<int>(), button, modifiers);
        ASSERT_TRUE(clicked) << clicked.error();
    }

    // Returns a copy taken under the mutex, since the opener may record from another thread.
    std::vector<std::string> system()
    {
        std::lock_guard lock(m_mutex);
        return m_system;
    }

    std::unique_ptr<BrowserApp> m_browser;
    std::mutex m_mutex;
    std::vector<std::string> m_system;
};

TEST_F(TabLinks, NewWindowClicksOpenWebSiteTabsWithTheAbsoluteAddress)
{
    struct Case {
        char const* selector;
        char const* button;
        int modifiers;
        std::string opens;
    };
    // Each case opens one new tab, so the labels run tab-2, tab-3, tab-4.
    std::vector<Case> const cases {
        { "#plain", "left", 2, site_url("next.html") },
        { "#plain", "middle", 0, site_url("next.html") },
        { "#blank", "left", 0, site_url("next.html?blank") },
    };
    std::size_t tabs_before = 1;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.selector) + " " + c.button);
        // The site tab is active again for each click.
        tabs::activate_tab(m_browser->app(), 1);
        click("tab-1", c.selector, c.button, c.modifiers);
        // The strip grows by one per case; tabs_before counts tab-1 and every tab opened so far.
        ASSERT_TRUE(wait_until([&] { return strip().labels.size() == tabs_before + 1; }));
        auto const now = strip();
        ++tabs_before;
        // Right after the site's tab, active, a web-site tab at the resolved address.
        EXPECT_EQ(now.labels[1], "tab-" + std::to_string(tabs_before));
        EXPECT_EQ(now.urls[1], c.opens);
        EXPECT_TRUE(now.sites[1]);
        EXPECT_EQ(now.active, tabs_before);
        EXPECT_EQ(m_browser->evaluate("tab-1", "window.seen.length"), Json(0)) << "the page saw a click the script took";
    }
    // The site tab itself never navigated, and nothing went to the system opener.
    EXPECT_EQ(m_browser->evaluate("tab-1", "location.href"), Json(site_url("index.html")));
    EXPECT_TRUE(system().empty());
}

TEST_F(TabLinks, OtherClicksAreLeftToThePage)
{
    struct Case {
        char const* selector;
        char const* button;
        int modifiers;
        char const* page_saw;
    };
    std::vector<Case> const cases {
        { "#mail", "left", 2, "click mail 0" },
        { "#script", "left", 2, "click script 0" },
        { "#download", "middle", 0, "auxclick download 1" },
        { "#plain", "right", 0, "contextmenu plain 2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.selector);
        // window.seen is reset for each case. Its entries read event, element id and DOM button,
        // so a right click shows as contextmenu plain 2.
        ASSERT_TRUE(m_browser->evaluate("tab-1", "window.seen = []; true"));
        click("tab-1", c.selector, c.button, c.modifiers);
        ASSERT_TRUE(m_browser->wait_for_script("tab-1", "window.seen.includes(" + Json(c.page_saw).dump() + ")"))
            << m_browser->evaluate("tab-1", "window.seen").value_or(Json()).dump();
    }
    // A new-window click inside a frame is the frame's own business.
    click("tab-1", "#inner", "left", 2, "#frame");
    // The frame keeps its own seen list, read through contentWindow.
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "document.querySelector('#frame').contentWindow.seen.includes('click inner 0')"));
    std::this_thread::sleep_for(300ms);  // a tab opened by mistake would be in the strip by now
    // Only tab-1 remains and no address reached the system, so the script took none of these
    // clicks.
    EXPECT_EQ(strip().labels, (std::vector<std::string> { "tab-1" }));
    EXPECT_EQ(system(), std::vector<std::string> {});

    // A plain click navigates the tab itself.
    click("tab-1", "#plain", "left", 0);
    // A plain left click loads next.html in tab-1 and adds no tab.
    ASSERT_TRUE(m_browser->wait_loaded("tab-1", "next.html"));
    EXPECT_EQ(strip().labels, (std::vector<std::string> { "tab-1" }));
}

TEST_F(TabLinks, FramesGetScrollbarsAndPortalPagesNothing)
{
    EXPECT_TRUE(m_browser->wait_for_script("tab-1", scrollbars_teal("document.querySelector('#frame').contentDocument.documentElement")));
    // A portal link from the web site opens a portal tab at its path, query and fragment.
    click("tab-1", "#portal", "left", 0);
    ASSERT_TRUE(wait_until([&] { return strip().labels.size() == 2; }));
    auto const now = strip();
    // The portal tab stores only the path, query and fragment rather than a full address, and it
    // is not a site tab.
    EXPECT_EQ(now.urls[1], "/crm/?from=site#top");
    EXPECT_FALSE(now.sites[1]);
    EXPECT_EQ(now.active, 2u);
    ASSERT_TRUE(m_browser->wait_loaded("tab-2", "/crm/"))
        << m_browser->evaluate("tab-2", "location.href + ' ' + document.readyState").value_or("no answer").dump() << " "
        << m_browser->app().view_url("tab-2").value_or("no view");
    // Give the set-up time to have run there too before looking for its absence.
    ASSERT_TRUE(m_browser->wait_for_script("tab-2", "document.readyState === 'complete'"));
    std::this_thread::sleep_for(300ms);
    // A scrollbar colour of auto and no adopted style sheets show that the tab set-up left the
    // portal page untouched.
    EXPECT_EQ(m_browser->evaluate("tab-2", "getComputedStyle(document.documentElement).scrollbarColor"), Json("auto"));
    EXPECT_EQ(m_browser->evaluate("tab-2", "document.adoptedStyleSheets.length"), Json(0));
}

TEST_F(TabLinks, NumbersBindingOnlyInItsWorldAndTheBridgeOnARealPage)
{
    auto& app = m_browser->app();
    // The page's main world never sees the numbers binding.
    EXPECT_EQ(m_browser->evaluate("tab-1", "typeof window.__quillmontNumbers"), Json("undefined"));
    // The bridge calls run on a thread of their own, and their answers are collected in order, one
    // slot for each check below.
    auto answers = std::async(std::launch::async, [&] {
        std::vector<std::expected<Json, std::string>> out;
        // Each isolated world gives a context id, which the evaluations that follow use.
        auto numbers = cdp::isolated_world(app, "tab-1", tabs::kNumbersWorld);
        // A failed world returns a single error, so the size check below fails and prints that
        // error.
        if (!numbers)
            return std::vector<std::expected<Json, std::string>> { std::unexpected(numbers.error()) };
        auto other = cdp::isolated_world(app, "tab-1", "quillmont-test");
        if (!other)
            return std::vector<std::expected<Json, std::string>> { std::unexpected(other.error()) };
        out.push_back(cdp::evaluate_script(app, "tab-1", *numbers, "typeof __quillmontNumbers", false, 5));
        out.push_back(cdp::evaluate_script(app, "tab-1", *other, "typeof __quillmontNumbers", false, 5));
        out.push_back(cdp::evaluate_script(app, "tab-1", *other, "new Promise(r => setTimeout(() => r({ a: [1, 'x'] }), 20))", false, 5));
        out.push_back(cdp::evaluate_script(app, "tab-1", *other, "undefined", false, 5));
        out.push_back(cdp::evaluate_script(app, "tab-1", *other, "throw new Error('first line\\nsecond line')", false, 5));
        out.push_back(cdp::evaluate_script(app, "tab-1", *other, "Promise.reject(new TypeError('refused'))", false, 5));
        // 987654 names no context, so the call fails with Chromium's own message.
        out.push_back(cdp::evaluate_script(app, "tab-1", 987654, "1", false, 5));
        auto unknown = cdp::devtools_call(app, "tab-1", "No.suchMethod", Json::object(), 5);
        // An unknown method is expected to come back Refused. A success fails the final check, and
        // any other kind of failure is marked "not refused" in its text.
        if (unknown)
            out.push_back(*unknown);
        else if (unknown.error().kind == cdp::DevtoolsFailure::Refused)
            out.push_back(std::unexpected(unknown.error().text));
        else
            out.push_back(std::unexpected("not refused: " + unknown.error().text));
        return out;
    }).get();
    // Eight answers: two typeof checks, four evaluations, a bad context id and an unknown method.
    ASSERT_EQ(answers.size(), 8u) << (answers.empty() || answers[0] ? "" : answers[0].error());
    EXPECT_EQ(answers[0], Json("function")) << (answers[0] ? answers[0]->dump() : answers[0].error());
    EXPECT_EQ(answers[1], Json("undefined"));
    // The promise is awaited and its object returned by value.
    EXPECT_EQ(answers[2], (Json { { "a", { 1, "x" } } }));
    EXPECT_EQ(answers[3], Json(nullptr));
    // A thrown error keeps only the first line of its message, with the error's name in front.
    EXPECT_EQ(answers[4], std::unexpected(std::string("Error: first line")));
    EXPECT_EQ(answers[5], std::unexpected(std::string("TypeError: refused")));
    ASSERT_FALSE(answers[6].has_value());
    EXPECT_EQ(answers[6].error(), "Cannot find context with specified id");
    ASSERT_FALSE(answers[7].has_value());
    EXPECT_NE(answers[7].error().find("wasn't found"), std::string::npos) << answers[7].error();
}

}  // namespace
}  // namespace quillmont::testing
