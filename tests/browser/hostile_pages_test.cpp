// Pages that try what a hostile site would, on real headless Chromium: a web site in a tab, a
// cross-origin frame and a same-origin frame in a portal page, and pop-ups. Nothing they send may
// crash or freeze the program, reach another document's answer, hand this machine's addresses
// outside, start the system's handlers in a loop, open windows at will, or load the built-in pages.
#include "support/browser_app.h"
#include "support/program_gate.h"

#include "platform/engine/chromium/chromium_engine.h"
#include "platform/engine/chromium/page_shim.h"
#include "platform/files/png.h"
#include "platform/files/read_whole.h"
#include "platform/files/save_whole.h"
#include "shared/address_rules.h"
#include "shared/web_view_policies.h"
#include "tabs/link_routing.h"

#include "build_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace quillmont::testing {
namespace {

using platform::NavigationDecision;
using platform::NewWindowDecision;

std::string const kPortal = std::string("https://") + build::kPortalHost;
std::string const kSite = "https://frames.quillmont.test";  // a web site, served from the fixture folder
std::string const kSameSite = "https://evil.quillmont.com";  // another origin of the portal's own site

class HostilePages : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        m_browser = std::make_unique<BrowserApp>(shared::web_view_browser_arg_list(),
            std::map<std::string, std::string> { { kSameSite, std::string(QM_FIXTURES) + "/portal" } });
        auto& app = m_browser->app();
        manage_tab_strip_states(app);
        app.state_of<tabs::LinkRouting>().opener = [this](std::string const& address) {
            std::lock_guard lock(m_mutex);
            m_handed.push_back(address);
        };
        m_browser->on_command("echo", [](platform::CommandCall& call) { call.reply(std::get<Json>(call.body())); });
        m_browser->on_command("hold", [this](platform::CommandCall& call) {
            std::lock_guard lock(m_mutex);
            m_held.push_back(call);
        });
        auto started = m_browser->start();
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(wait_until([&] { return !m_browser->app().loop().is_ui_thread(); }));
    }

    // A tab view with the program's policies and links; hand-offs go through the program's
    // hand-off rules, and the test takes the routes in place of the strip and says the tab's kind.
    void open_tab(std::string const& label, std::string const& url, bool site)
    {
        auto& app = m_browser->app();
        auto built = app.post_and_wait<std::expected<void, std::string>>([&, this]() -> std::expected<void, std::string> {
            if (!app.window_by_label("main"))
                if (auto made = app.create_window({ .label = "main" }); !made)
                    return made;
            auto links = tabs::routing_links(app);
            links.tab_is_site = [site](std::string const&) { return site; };
            links.route_tab_link = [this](shared::PageAddress const& address, shared::HandoffSource const&) {
                std::lock_guard lock(m_mutex);
                m_routed.push_back(address.url.href());
            };
            links.hand_to_system = [this, &app](shared::PageAddress const& address, shared::HandoffSource const& source) {
                (void)tabs::hand_to_system(app, address.url, source);
                std::lock_guard lock(m_mutex);
                m_judged.push_back(address.url.href());
            };
            platform::ChildViewOptions options { .label = label, .url = url, .bounds = { 0, 0, 800, 600 } };
            auto navigation = shared::navigation_handler(app, label, links);
            auto new_window = shared::new_window_handler(app, label, links);
            options.handlers.navigation = [this, navigation](platform::NavigationRequest const& request) {
                auto verdict = navigation(request);
                std::lock_guard lock(m_mutex);
                m_navigations.emplace_back(request.url, verdict);
                return verdict;
            };
            options.handlers.new_window = [this, new_window](platform::NewWindowRequest const& request) {
                auto verdict = new_window(request);
                std::lock_guard lock(m_mutex);
                m_windows.emplace_back(request.url, verdict);
                return verdict;
            };
            return app.build_child_view("main", options);
        });
        ASSERT_TRUE(built && *built) << (built ? built->error() : "the UI thread did not answer");
        ASSERT_TRUE(m_browser->wait_loaded(label, url.substr(0, url.find('?')))) << label << " did not load " << url;
    }

    // What the tab opened, in place of the strip.
    std::size_t windows_asked() const
    {
        std::lock_guard lock(m_mutex);
        return m_windows.size();
    }

    void open_plain(std::string const& label, std::string const& url)
    {
        ASSERT_TRUE(m_browser->open_view(label, url));
        ASSERT_TRUE(m_browser->wait_loaded(label, url.substr(0, url.find('?'))));
    }

    // "= <json>" for an answer, else the error text the page got.
    std::string invoke(std::string const& label, std::string const& name_expression, std::string const& args = "{}")
    {
        auto outcome = m_browser->evaluate(label, "window.__QM_INVOKE__(" + name_expression + ", " + args
                + ").then(v => ({ ok: true, value: v === undefined ? null : v }), e => ({ ok: false, error: String(e) }))");
        if (!outcome)
            return "(evaluation failed: " + outcome.error() + ")";
        return (*outcome)["ok"].get<bool>() ? "= " + (*outcome)["value"].dump() : (*outcome)["error"].get<std::string>();
    }

    std::vector<std::string> handed() const
    {
        std::lock_guard lock(m_mutex);
        return m_handed;
    }
    std::vector<std::string> routed() const
    {
        std::lock_guard lock(m_mutex);
        return m_routed;
    }
    // How often the hand-off rules judged `address` for the desktop, whatever they decided.
    std::size_t judged(std::string const& address) const
    {
        std::lock_guard lock(m_mutex);
        return std::ranges::count(m_judged, address);
    }
    std::size_t held() const
    {
        std::lock_guard lock(m_mutex);
        return m_held.size();
    }

    std::unique_ptr<BrowserApp> m_browser;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_handed;
    std::vector<std::string> m_routed;  // addresses sent on to open in a tab
    std::vector<std::string> m_judged;  // addresses the hand-off rules judged
    std::vector<platform::CommandCall> m_held;
    std::vector<std::pair<std::string, NavigationDecision>> m_navigations;
    std::vector<std::pair<std::string, NewWindowDecision>> m_windows;
};

// The binding lives in the relay's world alone; a renderer a page has taken over could still hand
// it any text at all.
constexpr char kBinding[] = "globalThis[Object.getOwnPropertyNames(globalThis).find(n => n.startsWith('__qm_bridge_'))]";

TEST_F(HostilePages, DeepOversizedAndEndlessCallsLeaveTheProgramAnswering)
{
    open_plain("bar", internal_url("test-policy.html"));
    open_plain("tab-1", kPortal + "/crm/");
    open_plain("tab-2", kSite + "/hostile/");

    // Straight to the binding: 70,000 arrays deep, 5 MB of arguments (more than any command takes),
    // and 200,000 keys in fewer bytes than that, so that their number is what the reading stops at.
    auto sent = m_browser->evaluate_in_world("tab-2", platform::cdp::kBridgeWorld, std::string("(() => { const b = ") + kBinding + ";"
            "b('{\"i\":1,\"n\":\"echo\",\"a\":' + '['.repeat(70000) + ']'.repeat(70000) + '}');"
            "b('{\"i\":2,\"n\":\"echo\",\"a\":\"' + 'x'.repeat(5 << 20) + '\"}');"
            "b('{\"i\":3,\"n\":\"echo\",\"a\":{' + Array.from({length: 200000}, (_, i) => '\"' + i + '\":0').join(',') + '}}');"
            "b('not the shim'); return true; })()",
        /*limit=*/90s);  // the page's own work of building these texts is slow on a loaded machine
    ASSERT_TRUE(sent) << sent.error();

    // Through the page's own call function: the answer names the command clipped, and refuses
    // what no command takes before reading it.
    auto const long_name = invoke("tab-2", "'n'.repeat(32 << 10)");
    EXPECT_TRUE(long_name.starts_with("command " + std::string(64, 'n') + "... not found")) << long_name.substr(0, 200);
    EXPECT_LT(long_name.size(), 200u);
    EXPECT_EQ(invoke("tab-2", "'\\0'.repeat(1 << 20)"), "the call is larger than any command takes");
    EXPECT_EQ(invoke("tab-2", "'echo'", "{ v: 'y'.repeat(5 << 20) }"), "the call is larger than any command takes");
    EXPECT_EQ(invoke("tab-2", "'echo'", "JSON.parse('[' + '['.repeat(100) + ']'.repeat(100) + ']')"), "the call could not be read");

    // Everyone else is still answered, and the program still runs.
    EXPECT_EQ(invoke("bar", "'echo'", "{ from: 'bar' }"), "= {\"from\":\"bar\"}");
    EXPECT_EQ(invoke("tab-1", "'echo'", "{ from: 'portal' }"), "= {\"from\":\"portal\"}");
    EXPECT_EQ(invoke("tab-2", "'echo'", "{ depth: [[[1]]] }"), "= {\"depth\":[[[1]]]}");
    EXPECT_FALSE(m_browser->exit_code());
}

// No command's name is megabytes long: a call with such a name, a page's or a cross-site frame's,
// is answered as too large from the ends of its message, never read whole.
TEST_F(HostilePages, ACallWithANameOfMegabytesIsTooLargeUnread)
{
    open_plain("tab-2", kSite + "/hostile/");
    EXPECT_EQ(invoke("tab-2", "'n'.repeat(3 << 20)"), "the call is larger than any command takes");
    open_tab("tab-1", kPortal + "/hostile/?frame=" + kSite + "/hostile/%3Fdo%3Dlongname", false);
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "window.results.some(r => r.kind === 'longname')"));
    auto said = m_browser->evaluate("tab-1", "window.results.find(r => r.kind === 'longname').detail");
    ASSERT_TRUE(said) << said.error();
    EXPECT_EQ(*said, Json("the call is larger than any command takes"));
    EXPECT_EQ(invoke("tab-2", "'echo'", "{ after: 1 }"), "= {\"after\":1}");
}

// A picture is the capture window's to send. Sent by a web site's tab, or by a cross-site frame in
// a portal page, its 67 MB never leave the page: the caller alone is answered that it is too large,
// and the DevTools pipe every view shares carries no call of a megabyte. A view that sends pictures
// still has its own read, larger than any call's arguments.
TEST_F(HostilePages, APictureFromAPageThatSendsNoneNeverCrossesThePipe)
{
    constexpr char kTooLarge[] = "the call is larger than any command takes";
    m_browser->on_command("picture", [](platform::CommandCall& call) {
        auto const* raw = std::get_if<platform::RawBody>(&call.body());
        call.reply(raw ? Json(raw->bytes.size()) : Json("no bytes"));
    });
    auto& engine = m_browser->app().engine();
    open_plain("tab-2", kSite + "/hostile/");
    open_tab("tab-1", kPortal + "/hostile/?frame=" + kSite + "/hostile/%3Fdo%3Dpicture", false);
    EXPECT_EQ(invoke("tab-2", "'capture_out'", "new Uint8Array(50000000), { headers: { 'x-qm-action': 'save' } }"), kTooLarge);
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "window.results.some(r => r.kind === 'picture')"));
    auto said = m_browser->evaluate("tab-1", "window.results.find(r => r.kind === 'picture').detail");
    ASSERT_TRUE(said) << said.error();
    EXPECT_EQ(*said, Json(kTooLarge));
    EXPECT_EQ(platform::large_calls_received_for_testing(engine), 0u);

    EXPECT_EQ(invoke("tab-2", "'echo'", "{ after: 1 }"), "= {\"after\":1}");
    EXPECT_EQ(invoke("tab-1", "'echo'", "{ after: 2 }"), "= {\"after\":2}");
    auto& app = m_browser->app();
    auto built = app.post_and_wait<std::expected<void, std::string>>([&]() -> std::expected<void, std::string> {
        return app.build_child_view("main", { .label = "pictures", .url = kSite + "/hostile/", .bounds = { 0, 0, 800, 600 }, .sends_pictures = true });
    });
    ASSERT_TRUE(built && *built) << (built ? built->error() : "the UI thread did not answer");
    ASSERT_TRUE(m_browser->wait_loaded("pictures", kSite + "/hostile/"));
    EXPECT_EQ(invoke("pictures", "'picture'", "new Uint8Array(6000000)"), "= 6000000");
}

TEST_F(HostilePages, AnAnswerReachesOnlyTheDocumentThatCalled)
{
    // The default execution context each document of the tab got, by origin, the latest last.
    std::vector<std::pair<std::string, int>> contexts;
    auto& engine = m_browser->app().engine();
    open_plain("tab-1", kPortal + "/crm/");
    auto const watch = engine.subscribe_devtools_event("tab-1", "Runtime.executionContextCreated", [&](Json const& params) {
        auto const& context = params.value("context", Json::object());
        if (!context.value("auxData", Json::object()).value("isDefault", false))
            return;
        std::lock_guard lock(m_mutex);
        contexts.emplace_back(context.value("origin", ""), context.value("id", 0));
    });
    auto context_of = [&](std::string const& origin) {
        std::lock_guard lock(m_mutex);
        for (auto it = contexts.rbegin(); it != contexts.rend(); ++it)
            if (it->first == origin)
                return it->second;
        return -1;
    };
    auto call_from = [&](std::string const& url, std::size_t calls) {
        m_browser->app().post_view_message([&, url] { m_browser->app().navigate_view("tab-1", url); });
        ASSERT_TRUE(m_browser->wait_loaded("tab-1", url));
        ASSERT_TRUE(m_browser->evaluate("tab-1", "window.__QM_INVOKE__('hold', {}).then(v => { window.got = v; }), true"));
        ASSERT_TRUE(wait_until([&] { return held() == calls; }));
    };
    // Each of these documents is the first of a renderer of its own, and every renderer numbers its
    // contexts from the same start: the web site's call and the portal's come from the same number.
    call_from(kSite + "/hostile/", 1);
    call_from(kPortal + "/crm/?again", 2);
    engine.unsubscribe_devtools_event(watch);
    ASSERT_EQ(context_of(kSite), context_of(kPortal)) << "the two documents' context numbers differ: nothing is shown";
    {
        std::lock_guard lock(m_mutex);
        m_held[0].reply("for the web site");
        m_held[1].reply("for the portal page");
    }
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "window.got !== undefined"));
    auto got = m_browser->evaluate("tab-1", "window.got");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "for the portal page");
}

// An answer is escaped twice on its way (as a JSON value, then inside the evaluated expression):
// one that fits the first time may not fit the message that carries it.
TEST_F(HostilePages, AnAnswerTooLargeToSendIsAnErrorThePageSees)
{
    m_browser->on_command("quotes", [](platform::CommandCall& call) { call.reply(std::string(25u << 20, '"')); });
    open_plain("tab-1", kPortal + "/crm/");
    EXPECT_EQ(invoke("tab-1", "'quotes'"), "the answer is larger than a page may receive");
    EXPECT_EQ(invoke("tab-1", "'echo'", "{ after: 1 }"), "= {\"after\":1}");
}

TEST_F(HostilePages, HandOffsAndPopUpsNeedTheMainFrameAndAGesture)
{
    // Fifty requests for the mail program without the person: none goes.
    open_tab("tab-2", kSite + "/hostile/?do=mailto", true);
    ASSERT_TRUE(m_browser->wait_for_script("tab-2", "window.results.some(r => r.kind === 'mailto')"));
    (void)wait_until([&] { return !handed().empty(); }, 1500ms);
    auto const from_site = handed().size();
    EXPECT_EQ(from_site, 0u);

    // A foreign frame in a portal tab hands over nothing at all.
    open_tab("tab-1", kPortal + "/hostile/?frame=" + kSite + "/hostile/%3Fdo%3Dmailto", false);
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "window.results.some(r => r.kind === 'mailto')"));
    (void)wait_until([&] { return handed().size() > from_site; }, 1500ms);
    EXPECT_EQ(handed().size(), from_site);

    // Pop-ups without a click are refused; the person's click opens one.
    auto blank_windows = [&](std::vector<NewWindowDecision>* verdicts = nullptr) {
        std::lock_guard lock(m_mutex);
        std::size_t count = 0;
        for (auto const& [address, verdict] : m_windows)
            if (address == "about:blank") {
                ++count;
                if (verdicts)
                    verdicts->push_back(verdict);
            }
        return count;
    };
    ASSERT_TRUE(m_browser->evaluate("tab-2", "for (let i = 0; i < 10; ++i) window.open('about:blank'); true"));
    ASSERT_TRUE(wait_until([&] { return blank_windows() >= 10; }));
    ASSERT_TRUE(m_browser->evaluate("tab-2", "document.body.insertAdjacentHTML('beforeend', '<button id=pop onclick=\"window.open(`about:blank`)\""
                                             " style=\"position:fixed;left:0;top:0;width:100px;height:50px\">pop</button>'), true"));
    ASSERT_TRUE(m_browser->click("tab-2", 20, 20));
    ASSERT_TRUE(wait_until([&] { return blank_windows() >= 11; }));
    std::vector<NewWindowDecision> verdicts;
    blank_windows(&verdicts);
    ASSERT_EQ(verdicts.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(verdicts[i], NewWindowDecision::Refuse) << "pop-up " << i;
    EXPECT_EQ(verdicts[10], NewWindowDecision::Allow);
}

TEST_F(HostilePages, APageThatKeepsCrashingIsLeftDown)
{
    open_plain("tab-1", kSite + "/hostile/");
    auto& engine = m_browser->app().engine();
    // Page.crash stands in for a page that takes its renderer down as it loads, which a page
    // itself cannot ask for (chrome://crash is refused to it).
    auto const crash = [&] {
        ASSERT_TRUE(m_browser->evaluate("tab-1", "window.before = true"));
        (void)engine.devtools_call("tab-1", "Page.crash", Json::object(), 5s);
    };
    auto const back = [&](std::chrono::milliseconds limit) {
        return m_browser->wait_for_script("tab-1", "window.before === undefined && document.readyState === 'complete'", limit);
    };
    for (std::size_t i = 0; i < platform::kCrashReloads; ++i) {
        SCOPED_TRACE(i);
        crash();
        ASSERT_TRUE(back(kDeadline)) << "the crashed page came back";
    }
    crash();
    EXPECT_FALSE(back(3s)) << "the page came back once more within the minute";
    // Down, the view still goes where the person sends it.
    m_browser->app().post_view_message([&] { m_browser->app().navigate_view("tab-1", kPortal + "/crm/"); });
    EXPECT_TRUE(m_browser->wait_loaded("tab-1", kPortal + "/crm/"));
    auto shown = m_browser->evaluate("tab-1", "location.origin");
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, kPortal);
}

TEST_F(HostilePages, TheBuiltInPagesHaveOneOrigin)
{
    // On another scheme or port the internal host would be a second origin of the built-in pages,
    // with storage of its own and outside the program's address rules: no view shows it, whether
    // the program's policies stand in front of the engine (a portal tab) or not (a plain view).
    std::string const host = build::kInternalHost;
    open_tab("tab-1", kPortal + "/crm/", false);
    open_plain("bar", internal_url("test-policy.html"));
    for (auto const& address : { "https://" + host + "/index.html", "http://" + host + ":8080/index.html",
             "https://" + host + ":8443/test-policy.html" }) {
        SCOPED_TRACE(address);
        ASSERT_TRUE(m_browser->evaluate("tab-1", "location.href = " + Json(address).dump() + ", true"));
        ASSERT_TRUE(m_browser->evaluate("bar", "location.href = " + Json(address).dump() + ", true"));
    }
    auto const strayed = [&] {
        auto const tab = m_browser->app().view_url("tab-1");
        auto const bar = m_browser->app().view_url("bar");
        return (tab && tab->find("localhost") != std::string::npos) || (bar && *bar != internal_url("test-policy.html"));
    };
    EXPECT_FALSE(wait_until(strayed, 1500ms)) << m_browser->app().view_url("tab-1").value_or("") << " " << m_browser->app().view_url("bar").value_or("");
    // Both pages are still the ones they were.
    auto still = m_browser->evaluate("bar", "location.href");
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(*still, internal_url("test-policy.html"));
    still = m_browser->evaluate("tab-1", "location.origin");
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(*still, kPortal);
}

TEST_F(HostilePages, NewTabsNeedAClick)
{
    // Each tab a page opens is a view of its own, with its own second for hand-offs: a page that
    // opens them by itself could fill the strip and walk around that limit.
    open_tab("tab-2", kSite + "/hostile/", true);
    ASSERT_TRUE(m_browser->evaluate("tab-2", "for (let i = 0; i < 5; ++i) window.open('https://example.org/' + i); true"));
    // The gesture the browser grants a script it is told to run as the person's is not theirs.
    ASSERT_TRUE(m_browser->evaluate("tab-2", "window.open('https://example.org/told'), true", /*user_gesture=*/true));
    ASSERT_TRUE(m_browser->evaluate("tab-2", "document.body.insertAdjacentHTML('beforeend', '<button onclick=\"window.open(`https://example.org/clicked`)\""
                                             " style=\"position:fixed;left:0;top:0;width:100px;height:50px\">open</button>'), true"));
    ASSERT_TRUE(m_browser->click("tab-2", 20, 20));
    ASSERT_TRUE(wait_until([&] { return !routed().empty(); }));
    (void)wait_until([&] { return routed().size() > 1; }, 1500ms);
    EXPECT_EQ(routed(), std::vector<std::string> { "https://example.org/clicked" });
}

// Links that open a new window in embedded maps, videos and documents: the person's click in the
// frame opens a tab as one in the page does; the frame opening a window by itself opens nothing.
TEST_F(HostilePages, APersonsClickInAFrameOpensATabTheFramesOwnOpeningDoesNot)
{
    open_tab("tab-1", kPortal + "/hostile/?frame=" + kSite + "/hostile/%3Fdo%3Dlink", false);
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "window.results.some(r => r.kind === 'link')"));
    auto const asked = [&](std::string const& address) {
        std::lock_guard lock(m_mutex);
        return std::ranges::count(m_windows, address, &std::pair<std::string, NewWindowDecision>::first);
    };
    ASSERT_TRUE(wait_until([&] { return asked("https://example.org/opened-by-frame") == 1; }));
    // The page's own opening without a click, under the same rule.
    ASSERT_TRUE(m_browser->evaluate("tab-1", "window.open('https://example.org/opened-by-page'), true"));
    ASSERT_TRUE(wait_until([&] { return asked("https://example.org/opened-by-page") == 1; }));

    // The link covers the frame's top left corner.
    auto frame = m_browser->evaluate("tab-1", "(() => { const r = document.querySelector('iframe').getBoundingClientRect();"
                                              " return [Math.round(r.x), Math.round(r.y)]; })()");
    ASSERT_TRUE(frame) << frame.error();
    int const x = (*frame)[0].get<int>() + 40, y = (*frame)[1].get<int>() + 40;
    // A person clicks the link once they see it: a frame laid out in its own renderer is drawn,
    // and hit, only once the browser has its first picture, which on a busy machine can come
    // well after the frame's script ran.
    ASSERT_TRUE(wait_until([&] { return close_to(m_browser->pixel("tab-1", x, y).value_or(0), platform::rgba(0xee, 0xee, 0xee)); }))
        << "the frame's link was never drawn";
    ASSERT_TRUE(m_browser->click("tab-1", x, y));
    ASSERT_TRUE(wait_until([&] { return !routed().empty(); }))
        << "the click in the frame opened nothing; the frame saw: "
        << m_browser->evaluate("tab-1", "JSON.stringify(window.results.filter(r => r.kind === 'clicked'))").value_or("?").dump();
    (void)wait_until([&] { return routed().size() > 1; }, 1500ms);
    EXPECT_EQ(routed(), std::vector<std::string> { "https://example.org/clicked-in-frame" });
    EXPECT_TRUE(handed().empty());
}

TEST_F(HostilePages, BuiltInPagesStayInsideWhateverTheSpelling)
{
    open_plain("bar", internal_url("test-policy.html"));
    // The built-in page's own files load for it.
    ASSERT_TRUE(m_browser->wait_for_script("bar", "window.externalRan === true"));

    open_tab("tab-2", kSite + "/hostile/?do=internal", true);
    ASSERT_TRUE(m_browser->wait_for_script("tab-2", "window.results.some(r => r.kind === 'internal')"));
    auto outcomes = m_browser->evaluate("tab-2", "window.results.find(r => r.kind === 'internal').detail");
    ASSERT_TRUE(outcomes) << outcomes.error();
    EXPECT_EQ(*outcomes, (Json { "refused", "refused", "refused" }));
    // Nor from a frame of a portal page.
    open_tab("tab-1", kPortal + "/hostile/?frame=" + kSite + "/hostile/%3Fdo%3Dinternal", false);
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "window.results.some(r => r.kind === 'internal')"));
    outcomes = m_browser->evaluate("tab-1", "window.results.find(r => r.kind === 'internal').detail");
    ASSERT_TRUE(outcomes) << outcomes.error();
    EXPECT_EQ(*outcomes, (Json { "refused", "refused", "refused" }));

    // Framed: the frame never shows the page; it stays the page's own empty document.
    auto framed = m_browser->evaluate("tab-2",
        "new Promise(r => { const f = document.createElement('iframe'); const done = () => r(f.contentDocument ? "
        "f.contentDocument.URL : 'a stranger'); f.onload = done; setTimeout(done, 3000);"
        " f.src = 'http://quillmont.localhost/tools.html'; document.body.append(f); })");
    ASSERT_TRUE(framed) << framed.error();
    EXPECT_EQ(*framed, "about:blank");

    // Shown in the tab itself, under any spelling, or handed outside.
    for (auto const& address : { internal_url("tools.html"), std::string("http://quillmont.localhost./tools.html"),
             std::string("http://QUILLMONT.LOCALHOST/tools.html"), std::string("https://quillmont.localhost/x") }) {
        SCOPED_TRACE(address);
        ASSERT_TRUE(m_browser->evaluate("tab-2", "location.href = " + Json(address).dump() + ", true"));
        ASSERT_TRUE(m_browser->evaluate("tab-2", "window.open(" + Json(address).dump() + "), true", /*user_gesture=*/true));
        ASSERT_TRUE(m_browser->evaluate("tab-1", "window.open(" + Json(address).dump() + "), true", /*user_gesture=*/true));
    }
    EXPECT_FALSE(wait_until([&] {
        auto const shown = m_browser->app().view_url("tab-2");
        return shown && shown->find("localhost") != std::string::npos;
    }, 1500ms));
    EXPECT_TRUE(handed().empty());
    // The tab still works as the page it was.
    auto still = m_browser->evaluate("tab-2", "location.origin");
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(*still, kSite);
}

// The desktop as the person has it: a stand-in xdg-open first on the PATH of the program and of
// its browser, which notes who ran it (its parent's process id) and with what. The program hands
// over through it, as it does on a desktop.
class OutsideLinks : public HostilePages {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        m_desktop = fresh_folder();
        auto const opener = m_desktop + "/xdg-open";
        ASSERT_TRUE(platform::write_file_whole(opener, "#!/bin/sh\necho \"$PPID $1\" >> \"$(dirname \"$0\")/launched\"\n", 0755));
        auto const* path = std::getenv("PATH");
        m_path = path ? path : "";
        ::setenv("PATH", (m_desktop + ":" + m_path).c_str(), 1);
        HostilePages::SetUp();
        if (m_browser)
            m_browser->app().state_of<tabs::LinkRouting>().opener = {};
    }
    void TearDown() override { ::setenv("PATH", m_path.c_str(), 1); }

    // Each launch as "program ADDRESS" when the program ran the opener, else "browser ADDRESS".
    std::vector<std::string> launched() const
    {
        std::vector<std::string> lines;
        auto const text = platform::read_whole(m_desktop + "/launched");
        if (!text || !*text)
            return lines;
        std::istringstream in(**text);
        for (std::string line; std::getline(in, line);) {
            auto const space = line.find(' ');
            auto const by = line.substr(0, space) == std::to_string(::getpid()) ? "program " : "browser ";
            lines.push_back(by + line.substr(space + 1));
        }
        return lines;
    }

    // The tab still takes the person's clicks a second later: a click on the page's counter counts.
    void expect_takes_clicks(std::string const& label)
    {
        auto const before = m_browser->evaluate(label, "window.clicks");
        ASSERT_TRUE(before) << before.error();
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(m_browser->click(label, 20, 270));
        EXPECT_TRUE(m_browser->wait_for_script(label, "window.clicks === " + std::to_string(before->get<int>() + 1), 5s))
            << "the click did not reach the page";
    }

    // The browser's transient activation of the view's page, from the person's last click or key
    // there or in a frame of it, has passed.
    void wait_activation_passed(std::string const& label)
    {
        ASSERT_TRUE(m_browser->wait_for_script(label, "!navigator.userActivation.isActive")) << "the page's activation never passed";
    }

    // Waits until the hand-off rules have judged each of `addresses` once more than `before` says.
    void wait_judged(std::vector<std::string> const& addresses, std::map<std::string, std::size_t> const& before)
    {
        for (auto const& address : addresses)
            ASSERT_TRUE(wait_until([&] { return judged(address) > before.at(address); })) << address << " never reached the hand-off rules";
    }
    std::map<std::string, std::size_t> judged_now(std::vector<std::string> const& addresses) const
    {
        std::map<std::string, std::size_t> counts;
        for (auto const& address : addresses)
            counts[address] = judged(address);
        return counts;
    }

    std::string m_desktop;
    std::string m_path;
};

// Each row is what the person or a page does in a portal tab whose page has a cross-site frame at
// x 300; the desktop is given what a person's click asked for, once, and nothing else: a link's
// own address, or the first one the page's script goes to within the activation of the click.
// The page by itself acts once that activation has passed. The browser launches nothing itself,
// and no tab waits on a question nobody sees.
TEST_F(OutsideLinks, OnlyThePersonsClickHandsALinkToTheDesktopAndTheTabStaysUsable)
{
    open_tab("tab-1", kPortal + "/schemes/?frame=" + kSite + "/schemes/", false);
    struct Case {
        char const* what;
        std::function<void()> act;
        std::vector<std::string> launched;  // what this row adds
    };
    auto click = [&](int x, int y) { return [&, x, y] { ASSERT_TRUE(m_browser->click("tab-1", x, y)); }; };
    auto script = [&](std::string const& expression) {
        return [&, expression] {
            wait_activation_passed("tab-1");
            ASSERT_TRUE(m_browser->evaluate("tab-1", expression + "; true"));
        };
    };
    std::vector<Case> const cases {
        { "a click on tel:", click(20, 20), { "program tel:+15550001" } },
        { "a click on sms:", click(20, 70), {} },
        { "a click on an app's scheme", click(20, 120), {} },
        { "a click on mailto:", click(20, 170), { "program mailto:person@example.org" } },
        { "a click on a form's button to mailto:", click(20, 220), { "program mailto:form@example.org?subject=hello" } },
        { "a click on tel: in the frame", click(320, 20), { "program tel:+15550001" } },
        { "a click on sms: in the frame", click(320, 70), {} },
        { "a click on an app's scheme in the frame", click(320, 120), {} },
        { "a click on mailto: in the frame", click(320, 170), { "program mailto:person@example.org" } },
        { "a click on a form's button to mailto: in the frame", click(320, 220), { "program mailto:form@example.org?subject=hello" } },
        { "the page's location = tel:", script("location = 'tel:+15550009'"), {} },
        { "the page's location = mailto:", script("location = 'mailto:script@example.org'"), {} },
        { "the page's meta refresh to tel:",
            script("document.head.insertAdjacentHTML('beforeend', '<meta http-equiv=refresh content=\"0;url=tel:+15550008\">')"), {} },
        { "the page's window.open of mailto:", script("window.open('mailto:open@example.org')"), {} },
        { "the page's click() on a tel: link", script("document.getElementById('tel').click()"), {} },
        { "the page's submit of a form to mailto:", script("document.getElementById('form').requestSubmit()"), {} },
        { "the page's click() on a form's button to mailto:", script("document.querySelector('#form button').click()"), {} },
        { "the page's tel: link changed as the person clicks it",
            [&] {
                script("const tel = document.getElementById('tel'); tel.addEventListener('click', () => { tel.href = 'tel:+15550066'; })")();
                click(20, 20)();
            },
            { "program tel:+15550066" } },
        { "the page's location = mailto: at the person's click elsewhere",
            script("document.getElementById('count').onclick = () => { location = 'mailto:changed@example.org'; }"),
            { "program mailto:changed@example.org" } },
    };
    std::vector<std::string> expected;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        expected.insert(expected.end(), c.launched.begin(), c.launched.end());
        expect_takes_clicks("tab-1");
        // What the row hands over first, then a moment for anything more.
        (void)wait_until([&] { return launched().size() >= expected.size(); });
        (void)wait_until([&] { return launched().size() > expected.size(); }, 500ms);
        EXPECT_EQ(launched(), expected);
    }

    // Frames that go to such addresses by themselves, on loading.
    int tab = 2;
    for (auto const& frame : { kSite + "/schemes/%3Fgo%3Dtel%3A%2B15550010", kSite + "/schemes/%3Fgo%3Dmailto%3Aframe%40example.org",
             kSite + "/schemes/%3Fopen%3Dmailto%3Aframe%40example.org" }) {
        SCOPED_TRACE(frame);
        auto const label = "tab-" + std::to_string(tab++);
        open_tab(label, kPortal + "/schemes/?frame=" + frame, false);
        expect_takes_clicks(label);
        EXPECT_EQ(launched(), expected);
    }
}

// Web sites drive their call and mail controls by script: a link to "#" whose script goes to a
// mailto: address it puts together, a button whose script goes to tel:, a javascript: link whose
// script opens a window for mailto:. The person's click or key on one, in the page or in a frame,
// gives the desktop the first address the script goes to in that frame within the activation,
// once; a second address, or one after the activation has passed, goes nowhere.
TEST_F(OutsideLinks, ScriptedCallAndMailControlsHandOverOnceAtThePersonsClick)
{
    open_tab("tab-1", kPortal + "/schemes/?frame=" + kSite + "/schemes/", false);
    struct Case {
        char const* what;
        std::function<void()> act;
        std::vector<std::string> judged;    // what reaches the hand-off rules
        std::vector<std::string> launched;  // what this row adds
    };
    // The controls are at x 150 to 290, 50 px apart from the top; the frame's at x 450 to 590.
    auto click = [&](int x, int y) { return [&, x, y] { ASSERT_TRUE(m_browser->click("tab-1", x, y)); }; };
    std::vector<Case> const cases {
        { "a click on a link to # whose script goes to mailto:", click(280, 30), { "mailto:info@example.com" },
            { "program mailto:info@example.com" } },
        { "a click on a button whose script goes to tel:", click(280, 80), { "tel:+15550020" }, { "program tel:+15550020" } },
        { "a click on a javascript: link whose script opens mailto:", click(280, 130), { "mailto:sales@example.com" },
            { "program mailto:sales@example.com" } },
        { "the same link to # in the frame", click(580, 30), { "mailto:info@example.com" }, { "program mailto:info@example.com" } },
        { "the same button in the frame", click(580, 80), { "tel:+15550020" }, { "program tel:+15550020" } },
        { "the same javascript: link in the frame", click(580, 130), { "mailto:sales@example.com" },
            { "program mailto:sales@example.com" } },
        { "the person's Space on the button",
            [&] {
                ASSERT_TRUE(m_browser->evaluate("tab-1", "document.getElementById('site-call').focus(), true"));
                ASSERT_TRUE(press_key(m_browser->app().engine(), "tab-1", { .key = " ", .code = "Space", .key_code = 32, .types = true }));
            },
            { "tel:+15550020" }, { "program tel:+15550020" } },
        { "a click on a button whose script goes to two tel: addresses, a second and a half apart", click(280, 180), { "tel:+15550031", "tel:+15550032" },
            { "program tel:+15550031" } },
        { "a click on a button whose script goes to mailto: once the activation has passed", click(280, 230),
            { "mailto:late@example.org" }, {} },
    };
    // A frame laid out in its own renderer takes clicks only once it has been drawn.
    ASSERT_TRUE(wait_until([&] { return close_to(m_browser->pixel("tab-1", 580, 30).value_or(0), platform::rgba(0xcc, 0xcc, 0xdd)); }))
        << "the frame's controls were never drawn";
    std::vector<std::string> expected;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const before = judged_now(c.judged);
        c.act();
        wait_judged(c.judged, before);
        expected.insert(expected.end(), c.launched.begin(), c.launched.end());
        expect_takes_clicks("tab-1");
        (void)wait_until([&] { return launched().size() >= expected.size(); });
        (void)wait_until([&] { return launched().size() > expected.size(); }, 500ms);
        EXPECT_EQ(launched(), expected);
    }

    // The same scripts with nobody there, and a frame's script at the person's click in another
    // frame of the page: each in a tab of its own, where the person clicked nothing before.
    std::string const click_all = "['site-mail', 'site-call', 'site-open'].forEach(id => document.getElementById(id).click()); true";
    std::vector<std::string> const all { "mailto:info@example.com", "tel:+15550020", "mailto:sales@example.com" };
    struct Alone {
        char const* what;
        std::function<void(std::string const& label)> act;
        std::vector<std::string> judged;
    };
    std::vector<Alone> const alone {
        { "the page's script clicks them", [&](std::string const& label) { ASSERT_TRUE(m_browser->evaluate(label, click_all)); }, all },
        { "the page's script clicks them with the browser's gesture",
            [&](std::string const& label) { ASSERT_TRUE(m_browser->evaluate(label, click_all, /*user_gesture=*/true)); }, all },
        { "the frame's script at the person's click on the page",
            [&](std::string const& label) {
                ASSERT_TRUE(m_browser->click(label, 20, 270));
                ASSERT_TRUE(m_browser->evaluate(label, "frames[0].postMessage({ go: 'mailto:frame@example.org', open: "
                                                       "'mailto:frame-open@example.org' }, '*'), true"));
                ASSERT_TRUE(m_browser->wait_for_script(label, "window.went === true"));
            },
            { "mailto:frame@example.org", "mailto:frame-open@example.org" } },
        { "the page's script at the person's click in the frame",
            [&](std::string const& label) {
                ASSERT_TRUE(wait_until([&] { return close_to(m_browser->pixel(label, 440, 280).value_or(0), platform::rgba(0xdd, 0xdd, 0xdd)); }))
                    << "the frame was never drawn";
                ASSERT_TRUE(m_browser->click(label, 440, 280));
                ASSERT_TRUE(m_browser->wait_for_script(label, "navigator.userActivation.isActive")) << "the click in the frame never reached the page";
                ASSERT_TRUE(m_browser->evaluate(label, "location.href = 'mailto:page@example.org'; window.open('mailto:page-open@example.org'); true"));
            },
            { "mailto:page@example.org", "mailto:page-open@example.org" } },
    };
    int tab = 2;
    for (auto const& c : alone) {
        SCOPED_TRACE(c.what);
        auto const label = "tab-" + std::to_string(tab++);
        open_tab(label, kPortal + "/schemes/?frame=" + kSite + "/schemes/", false);
        auto const before = judged_now(c.judged);
        c.act(label);
        wait_judged(c.judged, before);
        expect_takes_clicks(label);
        (void)wait_until([&] { return launched().size() > expected.size(); }, 500ms);
        EXPECT_EQ(launched(), expected);
    }
}

// A frame of the portal's own site or a srcdoc frame shares its page's renderer and reports
// through its session: asking for the mail program on loading, it is still nobody's click.
TEST_F(OutsideLinks, FramesSharingThePagesRendererHandNothingOver)
{
    open_tab("tab-1", kPortal + "/schemes/?frame=" + kSameSite + "/schemes/%3Fopen%3Dmailto%3Aframe%40example.org"
            + "&srcdoc=mailto:srcdoc@example.org", false);
    expect_takes_clicks("tab-1");
    (void)wait_until([&] { return !launched().empty(); }, 1500ms);
    EXPECT_EQ(launched(), std::vector<std::string> {});
}

// A frame that takes the keyboard focus as it loads gets the keys the person meant for the page:
// they open no tab. Once the person clicked into the frame, its keys are the person's there.
TEST_F(OutsideLinks, AFrameThatTookTheFocusOpensNoTabsAtThePersonsKeys)
{
    open_tab("tab-1", kPortal + "/schemes/", false);
    ASSERT_TRUE(m_browser->click("tab-1", 20, 320));
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "document.activeElement.id === 'text'"));
    ASSERT_TRUE(m_browser->evaluate("tab-1", "const f = document.createElement('iframe'); f.src = " + Json(kSite + "/schemes/?steal=1").dump()
            + "; f.style.cssText = 'position:absolute;left:300px;top:0;width:300px;height:400px;border:0';"
              " document.body.append(f); true"));
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "document.activeElement.tagName === 'IFRAME'")) << "the frame took no focus";
    auto const before = windows_asked();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(press_key(m_browser->app().engine(), "tab-1", { .key = "a", .types = true }));
    ASSERT_TRUE(wait_until([&] { return windows_asked() >= before + 5; })) << "the frame saw no keys";
    (void)wait_until([&] { return !routed().empty(); }, 1000ms);
    EXPECT_EQ(routed(), std::vector<std::string> {});

    ASSERT_TRUE(m_browser->click("tab-1", 320, 370));
    ASSERT_TRUE(press_key(m_browser->app().engine(), "tab-1", { .key = "b", .types = true }));
    ASSERT_TRUE(wait_until([&] { return !routed().empty(); })) << "the key in the frame the person clicked into opened nothing";
    EXPECT_EQ(routed(), std::vector<std::string> { "https://example.org/key-6" });
}

}  // namespace
}  // namespace quillmont::testing
