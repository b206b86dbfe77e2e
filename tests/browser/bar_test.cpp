// The title bar on real headless Chromium: the program's own bar page in view `bar` above the
// tabs, with the program's command dispatch. Clicks and keys are real input events; what the bar
// sends takes effect on the strip, and every bar page is drawn again from the pushed state.
#include "support/program_window.h"

#include "main/dispatch.h"
#include "platform/app/app.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/taskbar.h"
#include "platform/files/png.h"
#include "platform/files/read_whole.h"
#include "shared/address_rules.h"
#include "shared/window_names.h"
#include "tabs/bar_state.h"
#include "tabs/layout.h"
#include "tabs/start_path.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "main/module_links.h"
#include "tabs/tools_menu.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillmont::tabs {
namespace {

using namespace std::chrono_literals;
using platform::Json;
using testing::press_key;

constexpr int kCtrl = 2;  // the protocol's modifier bit

class BarInBrowser : public testing::ProgramWindowTest {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        ASSERT_NO_FATAL_FAILURE(start_program({
            .served_folders = { { shared::portal_origin(), std::string(QM_FIXTURES) + "/tabs-portal" },
                { "https://site.quillmont.test", std::string(QM_FIXTURES) + "/site" },
                // Another site, so that its frames run in a process of their own.
                { "https://embed.example.test", std::string(QM_FIXTURES) + "/site" } },
            .command_handler = dispatch_command,
        }));
        tools::manage_tools(app(), tools_links());
        ASSERT_TRUE(app().build_child_view("main", { .label = "nav", .url = "nav.html", .bounds = { 0, 42, 1360, 40 }, .visible = false }).has_value());
        // The Extensions drop-down is left to the program, which builds it on first use.
        ASSERT_TRUE(app().create_window({ .label = shared::kMenuWindow, .width = 340, .height = 200, .visible = false }).has_value());
        ASSERT_TRUE(app().build_child_view(shared::kMenuWindow, { .label = shared::kMenuWindow, .url = "menu.html", .bounds = { 0, 0, 340, 200 } }).has_value());
        ASSERT_TRUE(wait_for([&] { return evaluate("bar", "!!(window.__bar && document.getElementById('plus'))") == true; }));
        ASSERT_TRUE(open_tab(app(), "/crm", true).has_value());
        ASSERT_TRUE(wait_for([&] { return bar_ids() == std::vector<std::uint32_t> { 1 }; }));
    }

    // A real click at the middle of the first element that matches.
    void click(std::string const& label, std::string const& selector, char const* button = "left")
    {
        auto const where = "(() => { const r = document.querySelector(" + Json(selector).dump()
            + ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()";
        // Controls that slide in are clicked where they come to rest, not on their way.
        auto const settled = "document.querySelector(" + Json(selector).dump() + ").getAnimations({ subtree: true }).every((a) => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity)";
        ASSERT_TRUE(wait_for([&] { return evaluate(label, settled) == true; }));
        auto const at = evaluate(label, where);
        ASSERT_TRUE(at.is_array()) << selector;
        for (auto const* type : { "mousePressed", "mouseReleased" }) {
            auto done = engine().devtools_call(label, "Input.dispatchMouseEvent",
                { { "type", type }, { "x", at[0] }, { "y", at[1] }, { "button", button }, { "clickCount", 1 } }, 5s);
            ASSERT_TRUE(done.has_value()) << done.error();
        }
    }

    // The tabs the bar page draws, by id, and the one it marks selected.
    std::vector<std::uint32_t> bar_ids()
    {
        auto const ids = evaluate("bar", "[...document.querySelectorAll('#strip .tab')].map((t) => Number(t.dataset.id))");
        return ids.is_array() ? ids.get<std::vector<std::uint32_t>>() : std::vector<std::uint32_t> {};
    }
    Json bar_selected() { return evaluate("bar", "(document.querySelector('#strip [aria-selected=\"true\"]') || {dataset: {}}).dataset.id || null"); }
    std::vector<std::uint32_t> strip_ids()
    {
        auto tabs = lock_tabs(app());
        std::vector<std::uint32_t> out;
        for (auto const& tab : tabs->tabs)
            out.push_back(tab.id);
        return out;
    }
    std::uint32_t active_id()
    {
        auto tabs = lock_tabs(app());
        return tabs->active;
    }
    // Every page of the bar that lists tabs drew the same number of them.
    bool pages_draw(std::size_t count)
    {
        if (bar_ids().size() != count)
            return false;
        return evaluate(shared::kMenuWindow, "document.querySelectorAll('.row').length") == count;
    }

    // The tab page script runs in the view's current document.
    bool tab_script_ready(std::string const& label)
    {
        auto tree = engine().devtools_call(label, "Page.getFrameTree", Json::object(), 5s);
        if (!tree || !tree->contains("frameTree"))
            return false;
        auto const frame = (*tree)["frameTree"]["frame"].value("id", "");
        auto world = engine().devtools_call(label, "Page.createIsolatedWorld", { { "frameId", frame }, { "worldName", "quillmont-tab" } }, 5s);
        if (!world || !world->contains("executionContextId"))
            return false;
        auto answer = engine().devtools_call(label, "Runtime.evaluate",
            { { "expression", "document.__quillmontTab === true" }, { "contextId", (*world)["executionContextId"] }, { "returnByValue", true } }, 5s);
        return answer && answer->contains("result") && (*answer)["result"].value("value", false) == true;
    }
    Tab tab_copy(std::uint32_t id)
    {
        auto tabs = lock_tabs(app());
        auto const* tab = tabs->find(id);
        return tab ? *tab : Tab {};
    }

    std::filesystem::path m_profile;
    platform::WebViewEngine* m_engine { nullptr };
    std::unique_ptr<platform::App> m_app;
};

TEST_F(BarInBrowser, PlusOpensAPortalTabAndEveryBarPageDrawsIt)
{
    click("bar", "#plus");
    ASSERT_TRUE(wait_for([&] { return evaluate("bar", "document.getElementById('plus').getAttribute('aria-expanded')") == "true"; }));
    click("bar", "#newPortal");
    // The new tab joins the strip before it is made active.
    ASSERT_TRUE(wait_for([&] { return strip_ids() == std::vector<std::uint32_t> { 1, 2 } && active_id() == 2u; }));
    ASSERT_TRUE(wait_for([&] { return pages_draw(2); }));
    // A page may draw the two tabs before the push that marks the new one selected.
    EXPECT_TRUE(wait_for([&] { return bar_selected() == "2"; }));
    EXPECT_TRUE(wait_for([&] { return app().view_url("tab-2") == shared::portal_origin() + "/crm"; }));

    // A page that asks for the state receives the text the program writes, members in their
    // declared order. The answer needs this thread's loop, so the page keeps it for a later look;
    // the state may move on meanwhile, so it is asked again until the two agree.
    auto const ask = [&] {
        (void)evaluate("bar", "window.__qmState = undefined; window.__QM_INVOKE__('bar', { action: { kind: 'state' } })"
                              ".then((v) => { window.__qmState = JSON.stringify(v); }); true");
    };
    std::string received;
    std::string written;
    ask();
    EXPECT_TRUE(wait_for([&] {
        auto const answer = evaluate("bar", "window.__qmState");
        if (!answer.is_string())
            return false;
        received = answer.get<std::string>();
        written.clear();
        if (write_bar_view(build_bar_view(app(), main_is_maximized(app())), written) && received == written)
            return true;
        ask();
        return false;
    })) << received << "\n" << written;
    EXPECT_TRUE(received.starts_with(R"({"tabs":[{"id":1,"page":)")) << received;
}

TEST_F(BarInBrowser, StripSwitchesClosesAndMovesTabs)
{
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(open_tab(app(), "/crm", true).has_value());
    ASSERT_TRUE(wait_for([&] { return bar_ids() == std::vector<std::uint32_t> { 1, 2, 3 }; }));

    click("bar", "#strip .tab[data-id='1'] .name");
    ASSERT_TRUE(wait_for([&] { return active_id() == 1u && bar_selected() == "1"; }));

    // Keys move the selection along the strip from the focused tab.
    evaluate("bar", "document.querySelector('#strip .tab[data-id=\"1\"]').focus()");
    ASSERT_TRUE(press_key(engine(), "bar", { .key = "ArrowRight", .code = "ArrowRight", .key_code = 39 }));
    ASSERT_TRUE(wait_for([&] { return active_id() == 2u && bar_selected() == "2"; }));
    // The strip is redrawn with new elements and focus returns on the next frame.
    EXPECT_TRUE(wait_for([&] { return evaluate("bar", "document.activeElement.dataset.id") == "2"; }));

    click("bar", "#strip .tab[data-id='3'] .x");
    ASSERT_TRUE(wait_for([&] { return strip_ids() == std::vector<std::uint32_t> { 1, 2 } && pages_draw(2); }));
    EXPECT_TRUE(wait_for([&] { return !app().view_by_label("tab-3"); }));

    // Drag tab 2 onto the left half of tab 1: the bar asks to move it to the front.
    evaluate("bar", R"(
        (() => {
          const strip = document.getElementById('strip');
          const from = strip.querySelector('.tab[data-id="2"]'), onto = strip.querySelector('.tab[data-id="1"]');
          const r = onto.getBoundingClientRect();
          const data = new DataTransfer();
          const at = { bubbles: true, cancelable: true, dataTransfer: data, clientX: r.left + 2, clientY: r.top + r.height / 2 };
          from.dispatchEvent(new DragEvent('dragstart', at));
          onto.dispatchEvent(new DragEvent('dragover', at));
          onto.dispatchEvent(new DragEvent('drop', at));
          from.dispatchEvent(new DragEvent('dragend', at));
          return true;
        })())");
    ASSERT_TRUE(wait_for([&] { return strip_ids() == std::vector<std::uint32_t> { 2, 1 } && bar_ids() == std::vector<std::uint32_t> { 2, 1 }; }));
}

TEST_F(BarInBrowser, ARingingCallShowsThePillAndAnswerGoesToItsTab)
{
    ASSERT_TRUE(wait_for([&] { return evaluate("tab-1", "document.getElementById('portal-page') !== null") == true; }));
    ASSERT_TRUE(open_tab(app(), "/crm", true).has_value());
    ASSERT_TRUE(wait_for([&] { return active_id() == 2u; }));
    evaluate("tab-1", "window.addEventListener('quillmont:answer-call', () => { window.answered = true; }); true");
    // The portal page reports a ringing call; its caller's name reaches the bar as text.
    // Not awaited here: the command's answer needs the UI loop, which wait_for runs.
    evaluate("tab-1",
        "window.__QM_INVOKE__('tab', { action: { kind: 'call', call: { state: 'ringing', caller: '<b>Ann</b> Lee', workspace: 'Acme' } } })"
        ".then((v) => { window.reported = v === null ? 'ok' : String(v); }, (e) => { window.reported = 'error: ' + e; }); true");
    ASSERT_TRUE(wait_for([&] { return evaluate("tab-1", "window.reported") == "ok"; }));
    ASSERT_TRUE(wait_for([&] { return evaluate("bar", "!document.getElementById('call').hidden") == true; }));
    EXPECT_EQ(evaluate("bar", "document.querySelector('#call .who').textContent"), "<b>Ann</b> Lee");
    EXPECT_EQ(evaluate("bar", "document.querySelectorAll('#call b').length"), 0);
    EXPECT_EQ(evaluate("bar", "document.querySelector('#call .for').textContent"), "for Acme");
    EXPECT_EQ(evaluate("bar", "document.querySelector('#call .answer').textContent"), "Answer");

    click("bar", "#call .answer");
    ASSERT_TRUE(wait_for([&] { return active_id() == 1u; }));
    ASSERT_TRUE(wait_for([&] { return evaluate("tab-1", "window.answered === true") == true; }));
    EXPECT_TRUE(wait_for([&] { return bar_selected() == "1"; }));
}

TEST_F(BarInBrowser, KeyboardFocusAndAccessibleNames)
{
    ASSERT_TRUE(open_tab(app(), "https://example.com/", false).has_value());
    // The portal names its page; the label no longer depends on when the document title arrives.
    ASSERT_TRUE(wait_for([&] { return evaluate("tab-1", "document.getElementById('portal-page') !== null") == true; }));
    evaluate("tab-1", "window.__QM_INVOKE__('tab', { action: { kind: 'info', page: 'Deals', workspace: 'Acme' } }); true");
    ASSERT_TRUE(wait_for([&] {
        return bar_ids().size() == 2 && evaluate("bar", "document.querySelector('#strip .tab').getAttribute('aria-label')") == "Deals · Acme";
    }));
    EXPECT_EQ(evaluate("bar", "document.getElementById('strip').getAttribute('role')"), "tablist");
    auto const tabs = evaluate("bar", "[...document.querySelectorAll('#strip .tab')].map((t) => [t.getAttribute('role'), t.getAttribute('aria-label'), t.tabIndex, t.querySelector('.x').getAttribute('aria-label')])");
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0], Json::array({ "tab", "Deals · Acme", 0, "Close Deals · Acme" }));
    // A web site's workspace is its host; its page name is its title, which this sandbox may not load.
    EXPECT_TRUE(tabs[1][1].get<std::string>().ends_with(" · example.com")) << tabs[1][1];
    EXPECT_EQ(tabs[1][2], -1);
    for (auto const& [id, name] : std::vector<std::pair<char const*, char const*>> {
             { "back", "Back" }, { "reload", "Reload" }, { "plus", "New tab" }, { "tools", "Extensions" },
             { "min", "Minimise" }, { "max", "Maximise" }, { "close", "Close" } }) {
        SCOPED_TRACE(id);
        EXPECT_EQ(evaluate("bar", std::string("document.getElementById('") + id + "').getAttribute('aria-label')"), name);
    }
    // Tab moves through the controls: one stop for the strip (the selected tab), then the "+" button.
    evaluate("bar", "document.getElementById('reload').focus()");
    // A state push in between redraws the strip, and its focus comes back on the next frame.
    ASSERT_TRUE(press_key(engine(), "bar", { .key = "Tab", .code = "Tab", .key_code = 9 }));
    EXPECT_TRUE(wait_for([&] { return evaluate("bar", "document.activeElement.dataset.id") == "1"; }));
    ASSERT_TRUE(press_key(engine(), "bar", { .key = "Tab", .code = "Tab", .key_code = 9 }));
    EXPECT_TRUE(wait_for([&] { return evaluate("bar", "document.activeElement.id") == "plus"; }));

    // The window buttons act on the window; the button's name follows.
    click("bar", "#max");
    ASSERT_TRUE(wait_for([&] { return evaluate("bar", "document.getElementById('max').getAttribute('aria-label')") == "Restore"; }));
    EXPECT_TRUE(app().window_by_label("main")->maximised);
}

TEST_F(BarInBrowser, PictureOfTheWindow)
{
    ASSERT_TRUE(wait_for([&] { return evaluate("tab-1", "document.getElementById('portal-page') !== null") == true; }));
    ASSERT_TRUE(open_tab(app(), "https://example.com/", false).has_value());
    ASSERT_TRUE(open_tab(app(), "/crm", false).has_value());
    evaluate("tab-1", "window.__QM_INVOKE__('tab', { action: { kind: 'info', page: 'Deals', workspace: 'Acme', color: '#2a7' } })");
    evaluate("tab-1", "window.__QM_INVOKE__('tab', { action: { kind: 'call', call: { state: 'ringing', caller: 'Ann Lee', workspace: 'Acme' } } })");
    ASSERT_TRUE(wait_for([&] { return evaluate("bar", "!document.getElementById('call').hidden") == true && bar_ids().size() == 3; }));
    relayout_main(app());
    expect_main_window_picture("bar-main-window.png");
}

TEST_F(BarInBrowser, ShortcutsActInWebSitesBeforeThePageAndLeavePortalKeysToThePortal)
{
    ASSERT_TRUE(open_tab(app(), "https://site.quillmont.test/next.html", true).has_value());
    ASSERT_TRUE(open_tab(app(), "/crm", false).has_value());
    ASSERT_TRUE(wait_for([&] { return app().view_url("tab-2") == "https://site.quillmont.test/next.html"; }));
    ASSERT_TRUE(wait_for([&] { return tab_script_ready("tab-2"); }));
    std::string const record = "window.seen = []; addEventListener('keydown', (e) => seen.push((e.ctrlKey ? 'Ctrl+' : '') + e.key), true); true";
    ASSERT_EQ(evaluate("tab-2", record), true);

    // The digit row switches tabs; the page never sees the key.
    ASSERT_TRUE(press_key(engine(), "tab-2", { .key = "1", .code = "Digit1", .key_code = 49, .modifiers = kCtrl }));
    ASSERT_TRUE(wait_for([&] { return active_id() == 1u; }));
    EXPECT_EQ(evaluate("tab-2", "seen"), Json::array());
    activate_tab(app(), 2);
    ASSERT_TRUE(wait_for([&] { return active_id() == 2u; }));
    ASSERT_TRUE(press_key(engine(), "tab-2", { .key = "9", .code = "Digit9", .key_code = 57, .modifiers = kCtrl }));
    ASSERT_TRUE(wait_for([&] { return active_id() == 3u; }));
    activate_tab(app(), 2);
    // A key that is no shortcut reaches the page.
    ASSERT_TRUE(press_key(engine(), "tab-2", { .key = "k", .code = "KeyK", .key_code = 75, .modifiers = kCtrl }));
    ASSERT_TRUE(wait_for([&] { return evaluate("tab-2", "seen") == Json::array({ "Ctrl+k" }); }));

    // Ctrl+W in the web site closes it.
    ASSERT_TRUE(wait_for([&] { return active_id() == 2u; }));
    ASSERT_TRUE(press_key(engine(), "tab-2", { .key = "w", .code = "KeyW", .key_code = 87, .modifiers = kCtrl }));
    ASSERT_TRUE(wait_for([&] { return strip_ids() == std::vector<std::uint32_t> { 1, 3 }; }));

    // The same key in a portal tab reaches the portal, which decides what it does.
    ASSERT_TRUE(wait_for([&] { return evaluate("tab-1", "document.getElementById('portal-page') !== null") == true; }));
    ASSERT_TRUE(wait_for([&] { return tab_script_ready("tab-1"); }));
    ASSERT_EQ(evaluate("tab-1", record), true);
    ASSERT_TRUE(press_key(engine(), "tab-1", { .key = "w", .code = "KeyW", .key_code = 87, .modifiers = kCtrl }));
    EXPECT_TRUE(wait_for([&] { return evaluate("tab-1", "seen") == Json::array({ "Ctrl+w" }); }));
}

// A frame of another site runs in its own process with a DevTools session of its own; the keys and
// the links script reach it all the same: with the focus inside it, other keys reach it and the
// shortcuts act; and it has the tab's scrollbars.
TEST_F(BarInBrowser, ShortcutsAndTheLinksScriptReachAFrameOfAnotherSite)
{
    ASSERT_TRUE(open_tab(app(), "https://site.quillmont.test/embeds.html", true).has_value());
    ASSERT_TRUE(open_tab(app(), "/crm", false).has_value());
    ASSERT_TRUE(wait_for([&] { return app().view_url("tab-2") == "https://site.quillmont.test/embeds.html"; }));
    // The frame answers by message, so each look asks again for the next.
    auto const frame_says = [&](char const* what) { return evaluate("tab-2", std::string("askFrame(), frameSays.") + what + " ?? null"); };
    EXPECT_TRUE(wait_for([&] { return frame_says("scrollbars").dump().starts_with("\"rgba(41, 198, 198"); })) << frame_says("scrollbars");

    click("tab-2", "#frame");
    ASSERT_TRUE(press_key(engine(), "tab-2", { .key = "k", .code = "KeyK", .key_code = 75, .modifiers = kCtrl }));
    ASSERT_TRUE(wait_for([&] { return frame_says("seen") == Json::array({ "Ctrl+k" }); })) << frame_says("seen");

    ASSERT_TRUE(press_key(engine(), "tab-2", { .key = "1", .code = "Digit1", .key_code = 49, .modifiers = kCtrl }));
    EXPECT_TRUE(wait_for([&] { return active_id() == 1u; }));
    activate_tab(app(), 2);
    ASSERT_TRUE(wait_for([&] { return active_id() == 2u; }));
    ASSERT_TRUE(press_key(engine(), "tab-2", { .key = "w", .code = "KeyW", .key_code = 87, .modifiers = kCtrl }));
    EXPECT_TRUE(wait_for([&] { return strip_ids() == std::vector<std::uint32_t> { 1, 3 }; }));
}

// The keys follow the tab, not the address of what it shows: a web-site tab showing a document
// whose address says nothing of the tab keeps its shortcuts, and a portal tab showing one leaves
// them to the page.
TEST_F(BarInBrowser, ShortcutsFollowTheTabWhateverDocumentItShows)
{
    ASSERT_TRUE(open_tab(app(), "https://site.quillmont.test/next.html", true).has_value());
    ASSERT_TRUE(open_tab(app(), "/crm", false).has_value());
    ASSERT_TRUE(wait_for([&] { return app().view_url("tab-2") == "https://site.quillmont.test/next.html"; }));
    ASSERT_TRUE(wait_for([&] { return tab_script_ready("tab-2"); }));
    std::string const record = "window.seen = []; addEventListener('keydown', (e) => seen.push((e.ctrlKey ? 'Ctrl+' : '') + e.key), true); true";
    for (auto const* address : { "about:blank", "data:text/html,<p>A page of its own</p>" }) {
        SCOPED_TRACE(address);
        activate_tab(app(), 2);
        ASSERT_TRUE(wait_for([&] { return active_id() == 2u; }));
        engine().navigate("tab-2", address);
        auto const scheme = std::string(address).substr(0, 5);
        ASSERT_TRUE(wait_for([&] { return app().view_url("tab-2").value_or("").starts_with(scheme) && tab_script_ready("tab-2"); }));
        ASSERT_TRUE(tab_copy(2).site);
        ASSERT_EQ(evaluate("tab-2", record), true);
        ASSERT_TRUE(press_key(engine(), "tab-2", { .key = "1", .code = "Digit1", .key_code = 49, .modifiers = kCtrl }));
        EXPECT_TRUE(wait_for([&] { return active_id() == 1u; }));
        EXPECT_EQ(evaluate("tab-2", "seen"), Json::array());
    }

    // The portal tab on about:blank: Ctrl+W is the page's.
    ASSERT_TRUE(wait_for([&] { return evaluate("tab-1", "document.getElementById('portal-page') !== null") == true; }));
    ASSERT_TRUE(wait_for([&] { return tab_script_ready("tab-1"); }));
    engine().navigate("tab-1", "about:blank");
    ASSERT_TRUE(wait_for([&] { return app().view_url("tab-1") == "about:blank" && tab_script_ready("tab-1"); }));
    ASSERT_EQ(evaluate("tab-1", record), true);
    ASSERT_TRUE(press_key(engine(), "tab-1", { .key = "w", .code = "KeyW", .key_code = 87, .modifiers = kCtrl }));
    EXPECT_TRUE(wait_for([&] { return evaluate("tab-1", "seen") == Json::array({ "Ctrl+w" }); }));
}

TEST_F(BarInBrowser, ATitleSetByAScriptChangesTheWindowTitleAndTheCount)
{
    ASSERT_TRUE(wait_for([&] { return evaluate("tab-1", "document.getElementById('portal-page') !== null") == true; }));
    ASSERT_TRUE(wait_for([&] { return tab_script_ready("tab-1"); }));
    evaluate("tab-1", "setTimeout(() => { document.title = '(3) Inbox'; }, 50); true");
    ASSERT_TRUE(wait_for([&] { return tab_copy(1).unread == 3u; }));
    EXPECT_TRUE(wait_for([&] { return app().window_by_label("main")->options.title == "Inbox"; }))
        << app().window_by_label("main")->options.title;
    auto const badge = platform::taskbar_overlay(app(), "main");
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->description, "3");
    // The title element replaced as a whole counts as well.
    evaluate("tab-1", "document.querySelector('title').remove(); document.head.append(Object.assign(document.createElement('title'), { textContent: 'Deals' })); true");
    ASSERT_TRUE(wait_for([&] { return tab_copy(1).unread == 0u && app().window_by_label("main")->options.title == "Deals"; }));
    EXPECT_FALSE(platform::taskbar_overlay(app(), "main"));
}

TEST_F(BarInBrowser, ALoadThatMovesOnEndsAtItsLastAddressAndAFragmentIsNoLoad)
{
    ASSERT_TRUE(open_tab(app(), "https://site.quillmont.test/moves.html", true).has_value());
    ASSERT_TRUE(wait_for([&] {
        auto const tab = tab_copy(2);
        return tab.url == "https://site.quillmont.test/next.html?moved" && !tab.loading;
    })) << tab_copy(2).url;
    EXPECT_TRUE(tab_copy(2).site);
    ASSERT_TRUE(wait_for([&] { return shared::load_settings(app()).tabs.size() == 2 && shared::load_settings(app()).tabs[1].path == "https://site.quillmont.test/next.html?moved"; }));

    evaluate("tab-2", "location.hash = 'part'; true");
    ASSERT_TRUE(wait_for([&] { return app().view_url("tab-2") == "https://site.quillmont.test/next.html?moved#part"; }));
    std::this_thread::sleep_for(300ms);
    app().loop().run_until_idle();
    EXPECT_FALSE(tab_copy(2).loading);
    EXPECT_EQ(tab_copy(2).url, "https://site.quillmont.test/next.html?moved");

    // A web site that loads a portal page turns into a portal tab with the portal path.
    evaluate("tab-2", "location.href = 'https://app.quillmont.com/crm/?from=site#top'; true");
    ASSERT_TRUE(wait_for([&] { return !tab_copy(2).site && tab_copy(2).url == "/crm/?from=site#top" && !tab_copy(2).loading; }))
        << tab_copy(2).url;
}

TEST_F(BarInBrowser, TheAddressBarAndTheOpenTabsListDriveTheProgram)
{
    ASSERT_TRUE(open_tab(app(), "https://site.quillmont.test/index.html", true).has_value());
    ASSERT_TRUE(wait_for([&] { return evaluate("nav", "document.getElementById('url').value") == "site.quillmont.test/index.html"; }));
    EXPECT_TRUE(app().view_by_label("nav")->visible);

    // Typing an address loads it in the web-site tab.
    evaluate("nav", "document.getElementById('url').value = 'site.quillmont.test/next.html'; document.getElementById('form').requestSubmit(); true");
    ASSERT_TRUE(wait_for([&] { return tab_copy(2).url == "https://site.quillmont.test/next.html"; })) << tab_copy(2).url;
    EXPECT_TRUE(wait_for([&] { return evaluate("nav", "document.getElementById('url').value") == "site.quillmont.test/next.html"; }));

    // Copy link puts the address on the clipboard and says so.
    click("nav", "#copy");
    ASSERT_TRUE(wait_for([&] { return platform::clipboard(app()).text() == "https://site.quillmont.test/next.html"; }));
    EXPECT_TRUE(wait_for([&] { return evaluate("bar", "document.getElementById('notice').textContent") == "Link copied."; }));

    // The list shows both tabs; picking the first makes it active and hides the address bar.
    ASSERT_TRUE(wait_for([&] { return evaluate(shared::kMenuWindow, "document.querySelectorAll('.row').length") == 2; }));
    EXPECT_EQ(evaluate(shared::kMenuWindow, "document.querySelector('[role=listbox]').getAttribute('aria-label')"), "Open tabs");
    click(shared::kMenuWindow, ".row[data-id='1']");
    ASSERT_TRUE(wait_for([&] { return active_id() == 1u; }));
    EXPECT_TRUE(wait_for([&] { return !app().view_by_label("nav")->visible; }));
}

TEST_F(BarInBrowser, PictureWithTheAddressBarAndTheOpenTabsList)
{
    ASSERT_TRUE(open_tab(app(), "https://site.quillmont.test/next.html", true).has_value());
    ASSERT_TRUE(open_tab(app(), "/crm", false).has_value());
    ASSERT_TRUE(wait_for([&] { return evaluate("nav", "document.getElementById('url').value") == "site.quillmont.test/next.html"; }));
    ASSERT_TRUE(wait_for([&] { return evaluate("tab-2", "document.getElementById('next') !== null") == true; }));
    open_tabs_menu(app(), 600);
    ASSERT_TRUE(wait_for([&] { return app().window_by_label(shared::kMenuWindow)->visible && evaluate(shared::kMenuWindow, "document.querySelectorAll('.row').length") == 3; }));
    for (auto const& [window, file] : { std::pair { "main", "nav-main-window.png" }, std::pair { "menu", "open-tabs-window.png" } }) {
        auto const written = draw_window(window, file);
        EXPECT_TRUE(written.has_value()) << written.error();
    }
}

TEST_F(BarInBrowser, ExtensionsOpensUnderItsButtonRunsAToolAndHides)
{
    ASSERT_TRUE(wait_for([&] { return evaluate("tab-1", "document.getElementById('portal-page') !== null") == true; }));
    auto const right = evaluate("bar", "document.getElementById('tools').getBoundingClientRect().right + 8");
    ASSERT_TRUE(right.is_number());
    EXPECT_FALSE(app().window_by_label(shared::kToolsWindow));
    click("bar", "#tools");
    ASSERT_TRUE(wait_for([&] {
        auto const window = app().window_by_label(shared::kToolsWindow);
        return window && window->visible;
    }));
    // Right-aligned to the button's right edge plus 8, over the bottom of the title bar.
    auto const main = app().window_by_label("main");
    auto const window = app().window_by_label(shared::kToolsWindow);
    EXPECT_EQ(window->bounds.x + window->bounds.width - main->bounds.x, std::lround(right.get<double>()));
    EXPECT_EQ(window->bounds.y - main->bounds.y, 40);
    EXPECT_EQ(window->bounds.width, 344);
    EXPECT_EQ(window->bounds.height, 204);
    EXPECT_TRUE(window->focused);
    ASSERT_TRUE(wait_for([&] { return evaluate(shared::kToolsWindow, "document.querySelectorAll('.toolrow').length") == 2; }));
    EXPECT_EQ(evaluate(shared::kToolsWindow, "[innerWidth, innerHeight]"), Json::array({ 344, 204 }));
    EXPECT_EQ(evaluate(shared::kToolsWindow, "document.querySelector('[role=menu]').getAttribute('aria-label')"), "Extensions");

    // What the window shows, kept for a look by eye: the white list on its card, the tool's tile.
    auto const written = draw_window(shared::kToolsWindow, "extensions-window.png");
    ASSERT_TRUE(written.has_value()) << written.error();
    auto const bytes = platform::read_whole(std::filesystem::path(QM_FIXTURES).parent_path().parent_path() / "build" / "extensions-window.png");
    ASSERT_TRUE(bytes && *bytes);
    auto const image = platform::decode_png(**bytes);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 344);
    EXPECT_EQ(image->height, 204);
    EXPECT_TRUE(testing::close_to(image->pixel(170, 10), platform::rgba(255, 255, 255))) << std::hex << image->pixel(170, 10);
    // The screenshot's tile is tinted teal: green and blue well above red.
    auto const tile = image->pixel(24, 46);
    auto channel = [](std::uint32_t rgba, int shift) { return static_cast<int>(rgba >> shift & 0xff); };
    EXPECT_GT(channel(tile, 16), channel(tile, 24) + 15) << std::hex << tile;
    EXPECT_GT(channel(tile, 8), channel(tile, 24) + 15) << std::hex << tile;

    // Area: the drop-down goes away and the picture of the active tab is taken in that mode.
    click(shared::kToolsWindow, ".mode[data-mode='region']");
    ASSERT_TRUE(wait_for([&] { return !app().window_by_label(shared::kToolsWindow)->visible; }));
    ASSERT_TRUE(wait_for([&] {
        auto tools = tools::lock_tools(app());
        return !tools->pieces.empty();
    }, 30s));
    {
        auto tools = tools::lock_tools(app());
        EXPECT_EQ(tools->mode, "region");
    }
    EXPECT_TRUE(wait_for([&] { return app().window_by_label(shared::kCaptureWindow).has_value(); }));
}

}  // namespace
}  // namespace quillmont::tabs
