// The web-view policies on real headless Chromium: the program's user agent and browser
// arguments in force, the portal init script set up on the portal only, and links from a portal
// page going to a web-site tab or to the person's browser.
#include "support/browser_app.h"
#include "support/program_gate.h"

#include "alerts/alerts.h"
#include "shared/address_rules.h"
#include "shared/portal_init_script.h"
#include "shared/web_view_policies.h"

#include "build_settings.h"
#include "platform/desktop/toast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace quillmont::testing {
namespace {

// The command lines of the browsers this process started (its children that speak DevTools over
// a pipe), one argument per entry.
std::vector<std::vector<std::string>> browser_command_lines()
{
    std::vector<std::vector<std::string>> lines;
    auto const self = std::to_string(::getpid());
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto const pid = entry.path().filename().string();
        if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string stat_text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "pid (name) state ppid ...": the name may hold spaces, so read after its closing parenthesis.
        auto const close = stat_text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat_text.substr(close + 1));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        if (parent != self)
            continue;
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(cmdline, arg, '\0');)
            args.push_back(arg);
        if (std::ranges::find(args, std::string("--remote-debugging-pipe")) != args.end())
            lines.push_back(std::move(args));
    }
    return lines;
}

class PolicyBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        m_browser = std::make_unique<BrowserApp>(shared::web_view_browser_arg_list());
        manage_tab_strip_states(m_browser->app());
        shared::watch_permission_requests(m_browser->app());
        auto started = m_browser->start();
        ASSERT_TRUE(started) << started.error();
        // start() returns before the loop thread has taken over as the UI thread; until then this
        // thread still counts as the UI thread and would run posted work itself.
        ASSERT_TRUE(wait_until([&] { return !m_browser->app().loop().is_ui_thread(); }));
        // The first view answers the engine's version for the user agent, as the title bar does.
        ASSERT_TRUE(m_browser->open_view("bar", internal_url("test-policy.html")));
    }

    // A tab view built as the program builds one: policies, user agent and the init script.
    // `site`: a web-site tab, which browses freely; a portal tab routes outside addresses.
    std::expected<void, std::string> open_tab(std::string const& label, std::string const& url, bool site = false)
    {
        auto& app = m_browser->app();
        auto built = app.post_and_wait<std::expected<void, std::string>>([&, this]() -> std::expected<void, std::string> {
            shared::PolicyLinks links {
                .tab_is_site = [site](std::string const&) { return site; },
                .route_tab_link = [this](shared::PageAddress const& address, shared::HandoffSource const& source) {
                    std::lock_guard lock(m_mutex);
                    m_routed.emplace_back(address.url.href(), source.view);
                },
                .hand_to_system = [this](shared::PageAddress const& address, shared::HandoffSource const&) {
                    std::lock_guard lock(m_mutex);
                    m_outside.push_back(address.url.href());
                },
            };
            platform::ChildViewOptions options { .label = label, .url = url, .bounds = { 0, 0, 800, 600 } };
            options.user_agent = shared::web_view_user_agent(app);
            options.init_scripts = { shared::portal_init_script(build::kVersion, shared::portal_origin(), app.internal_url("index.html")) };
            options.handlers.navigation = shared::navigation_handler(app, label, links);
            options.handlers.new_window = shared::new_window_handler(app, label, links);
            return app.build_child_view("main", options);
        });
        if (!built)
            return std::unexpected(std::string("the UI loop did not answer"));
        return *built;
    }

    std::vector<std::pair<std::string, std::string>> routed()
    {
        std::lock_guard lock(m_mutex);
        return m_routed;
    }
    std::vector<std::string> outside()
    {
        std::lock_guard lock(m_mutex);
        return m_outside;
    }

    std::unique_ptr<BrowserApp> m_browser;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_routed;
    std::vector<std::string> m_outside;
};

TEST_F(PolicyBrowserTest, UserAgentAndBrowserArgumentsAreInForce)
{
    ASSERT_TRUE(open_tab("tab-1", portal_url("index.html")));
    ASSERT_TRUE(m_browser->wait_loaded("tab-1", "/engine/index.html"));
    auto agent = m_browser->evaluate("tab-1", "navigator.userAgent");
    ASSERT_TRUE(agent) << agent.error();
    auto version = m_browser->evaluate("bar", "navigator.userAgent.match(/Chrome\\/(\\d+)\\./)[1]");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*agent, Json(shared::web_view_user_agent(version->get<std::string>() + ".0", build::kVersion)));
    // --autoplay-policy=no-user-gesture-required: sound may start without a click.
    auto audio = m_browser->evaluate("tab-1", "new AudioContext().state");
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_EQ(*audio, Json("running"));

    // The throttling and backgrounding switches act only on pages that stay hidden for minutes, which
    // headless views never are: the browser's own command line shows that each one is in force, with
    // its value, as one argument.
    auto const browsers = browser_command_lines();
    ASSERT_EQ(browsers.size(), 1u) << "the browser process of this test";
    auto const& line = browsers.front();
    for (std::string const expected : { "--disable-features=msWebOOUI,msPdfOOUI,IntensiveWakeUpThrottling",
             "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
             "--disable-backgrounding-occluded-windows", "--autoplay-policy=no-user-gesture-required" }) {
        EXPECT_EQ(std::ranges::count(line, expected), 1) << expected;
        // No later switch of the same name overrides it.
        auto const name = expected.substr(0, expected.find('='));
        EXPECT_EQ(std::ranges::count_if(line, [&](std::string const& arg) { return arg == name || arg.starts_with(name + "="); }), 1) << name;
    }
}

TEST_F(PolicyBrowserTest, ThePortalHoldsItsStandingGrantsAndASiteDoesNot)
{
    ASSERT_TRUE(open_tab("tab-1", portal_url("index.html")));
    ASSERT_TRUE(open_tab("tab-2", other_origin_url("index.html"), true));
    ASSERT_TRUE(m_browser->wait_loaded("tab-1", "/engine/index.html"));
    ASSERT_TRUE(m_browser->wait_loaded("tab-2", "/engine/index.html"));
    char const* const states = "Promise.all(['microphone', 'notifications'].map(name => "
                               "navigator.permissions.query({ name }).then(status => status.state))).then(all => all.join(' '))";
    auto portal = m_browser->evaluate("tab-1", states);
    auto site = m_browser->evaluate("tab-2", states);
    ASSERT_TRUE(portal) << portal.error();
    ASSERT_TRUE(site) << site.error();
    EXPECT_EQ(*portal, Json("granted granted"));
    EXPECT_EQ(site->get<std::string>().find("granted"), std::string::npos) << *site;
}

// The views share the browser's one context, where an origin's setting holds for every view: a
// setting already in force is not sent again, and one that differs from the last is.
TEST_F(PolicyBrowserTest, EachViewFindsItsOriginsSettingAsItsPolicySays)
{
    m_browser->app().set_permission_policy([](std::string const& view, std::string const&) {
        auto const state = view == "tab-2" ? platform::PermissionState::Denied : platform::PermissionState::Granted;
        return platform::PermissionPolicy { { "notifications", state } };
    });
    char const* const state = "navigator.permissions.query({ name: 'notifications' }).then(status => status.state)";
    for (auto const& [label, expected] : { std::pair { "tab-1", "granted" }, { "tab-2", "denied" }, { "tab-3", "granted" }, { "tab-4", "granted" } }) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(open_tab(label, portal_url("index.html")));
        ASSERT_TRUE(m_browser->wait_loaded(label, "/engine/index.html"));
        auto seen = m_browser->evaluate(label, state);
        ASSERT_TRUE(seen) << seen.error();
        EXPECT_EQ(*seen, Json(expected));
    }
}

TEST_F(PolicyBrowserTest, InitScriptOnlyOnThePortal)
{
    ASSERT_TRUE(open_tab("tab-1", portal_url("index.html")));
    ASSERT_TRUE(open_tab("tab-2", other_origin_url("index.html"), true));
    ASSERT_TRUE(m_browser->wait_loaded("tab-1", "/engine/index.html"));
    ASSERT_TRUE(m_browser->wait_loaded("tab-2", "/engine/index.html"));
    auto portal = m_browser->evaluate("tab-1", "typeof window.__QM_DESKTOP__ + ' ' + Notification.name + ' ' + __QM_DESKTOP__.version");
    auto site = m_browser->evaluate("tab-2", "typeof window.__QM_DESKTOP__ + ' ' + Notification.name");
    ASSERT_TRUE(portal) << portal.error();
    ASSERT_TRUE(site) << site.error();
    EXPECT_EQ(*portal, Json(std::string("object DesktopNotification ") + build::kVersion));
    EXPECT_EQ(*site, Json("undefined Notification"));
}

TEST_F(PolicyBrowserTest, PortalLinksGoToAWebSiteTabOrTheBrowser)
{
    ASSERT_TRUE(open_tab("tab-1", portal_url("index.html")));
    ASSERT_TRUE(m_browser->wait_loaded("tab-1", "/engine/index.html"));
    std::string sign_in = build::kSignInHosts;
    sign_in = "https://" + sign_in.substr(0, sign_in.find(';')) + "/signin";
    // Two links the person clicks, each in a corner of its own.
    auto placed = m_browser->evaluate("tab-1",
        "(() => { for (const [id, href, top] of [['web', 'https://example.org/page', 10], ['signin', " + Json(sign_in).dump() + ", 60]]) {"
        "  const a = document.createElement('a'); a.id = id; a.href = href; a.textContent = id;"
        "  a.style.cssText = `position:fixed;left:10px;top:${top}px;width:40px;height:40px;display:block;z-index:9`;"
        "  document.body.append(a); } return true; })()");
    ASSERT_TRUE(placed) << placed.error();
    ASSERT_TRUE(m_browser->click("tab-1", 30, 30));
    ASSERT_TRUE(m_browser->click("tab-1", 30, 80));
    ASSERT_TRUE(wait_until([&] { return !routed().empty() && !outside().empty(); })) << "nothing was handed over";
    EXPECT_EQ(routed(), (std::vector<std::pair<std::string, std::string>> { { "https://example.org/page", "tab-1" } }));
    EXPECT_EQ(outside(), std::vector<std::string> { sign_in });
    // The portal tab itself stayed where it was.
    auto href = m_browser->evaluate("tab-1", "location.href");
    ASSERT_TRUE(href);
    EXPECT_EQ(*href, Json(portal_url("index.html")));
}

TEST_F(PolicyBrowserTest, PortalAlertsBecomeToastsOncePerTag)
{
    alerts::manage_alerts(m_browser->app());
    m_browser->on_command("notify", [this](platform::CommandCall& call) {
        auto const caller = call.invoke_caller_view().value();
        alerts::notify_command(m_browser->app(), std::move(call), caller);
    });
    ASSERT_TRUE(open_tab("tab-1", portal_url("index.html?x=1")));
    ASSERT_TRUE(m_browser->wait_loaded("tab-1", "/engine/index.html"));
    auto events = m_browser->evaluate("tab-1",
        "(async () => { const seen = [];"
        "  for (const [title, tag] of [['Deal <won> & \"closed\"', 'deal'], ['Again', 'deal'], ['Other', 'call']]) {"
        "    const n = new Notification(title, { body: 'b', tag, data: { url: '/crm?id=5' } });"
        "    seen.push(await new Promise(r => { n.onshow = () => r('show'); n.onerror = () => r('error'); })); }"
        "  return seen; })()");
    ASSERT_TRUE(events) << events.error();
    // A repeat is answered like a shown alert: the page cannot tell them apart.
    EXPECT_EQ(*events, Json::parse(R"(["show","show","show"])"));
    auto const shown = platform::toast_sink(m_browser->app()).shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].xml,
        "<toast activationType=\"protocol\" launch=\"quillmont://open?id=1&amp;tab=tab-1&amp;path=%2Fcrm%3Fid%3D5\">"
        "<visual><binding template=\"ToastGeneric\"><text>Deal &lt;won&gt; &amp; &quot;closed&quot;</text><text>b</text>"
        "</binding></visual><audio silent=\"true\"/></toast>");
    EXPECT_EQ(shown[0].tag, "deal");
    EXPECT_NE(shown[1].xml.find("launch=\"quillmont://open?id=3&amp;tab=tab-1&amp;path=%2Fcrm%3Fid%3D5\""), std::string::npos);
    EXPECT_EQ(shown[1].tag, "call");
}

}  // namespace
}  // namespace quillmont::testing
