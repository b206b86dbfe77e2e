#include "shared/web_view_policies.h"

#include "build_settings.h"
#include "shared/address_rules.h"

#include "platform/app/clock.h"
#include "tests/unit/support/test_app.h"

#include <gtest/gtest.h>

#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmont {
namespace {

using platform::NavigationDecision;
using platform::NewWindowDecision;

// The kinds of address the policies tell apart, as the address rules classify them.
shared::AddressFacts const kPortal { .scheme = "https", .portal = true, .web = true };
shared::AddressFacts const kInternal { .scheme = "http", .internal = true, .builtin_origin = true, .local = true };
shared::AddressFacts const kOpeningPage { .scheme = "http", .internal = true, .builtin_origin = true, .opening_page = true, .local = true };
shared::AddressFacts const kLocalWeb { .scheme = "http", .local = true, .web = true };  // a name under .localhost
shared::AddressFacts const kWeb { .scheme = "https", .web = true };
shared::AddressFacts const kSignIn { .scheme = "https", .web = true, .sign_in = true };
shared::AddressFacts const kAbout { .scheme = "about" };
shared::AddressFacts const kBlob { .scheme = "blob" };
shared::AddressFacts const kMailto { .scheme = "mailto" };
shared::AddressFacts const kData { .scheme = "data" };
shared::AddressFacts const kUnparsed {};

constexpr std::int64_t kNow = 1'800'000'000;

enum class Where { Kept, PopUp, NewTab, Browser, Refused };

Where where(shared::NavigationOutcome o)
{
    if (o.verdict == NavigationDecision::Allow)
        return Where::Kept;
    return o.handoff == shared::Handoff::Route ? Where::NewTab : o.handoff == shared::Handoff::OpenOutside ? Where::Browser : Where::Refused;
}

Where where(shared::NewWindowOutcome o)
{
    if (o.verdict == NewWindowDecision::Allow)
        return Where::PopUp;
    return o.handoff == shared::Handoff::Route ? Where::NewTab : o.handoff == shared::Handoff::OpenOutside ? Where::Browser : Where::Refused;
}

char const* name(Where w)
{
    switch (w) {
    case Where::Kept: return "kept";
    case Where::PopUp: return "pop-up";
    case Where::NewTab: return "new tab";
    case Where::Browser: return "outside (browser, mail, dialler)";
    case Where::Refused: return "refused";
    }
    return "?";
}

enum class View { Builtin, Side, PortalTab, SiteTab };

struct NavCase {
    View view;
    char const* what;
    shared::AddressFacts to;
    bool in_sign_in_window;
    Where expected;
};

TEST(WebViewPolicies, NavigationTable)
{
    std::vector<NavCase> const cases {
        { View::Builtin, "built-in page", kInternal, false, Where::Kept },
        { View::Builtin, "portal", kPortal, false, Where::Refused },
        { View::Builtin, "web site", kWeb, false, Where::Refused },
        { View::Builtin, "about:blank", kAbout, false, Where::Refused },
        { View::Side, "portal", kPortal, false, Where::Kept },
        { View::Side, "about:blank", kAbout, false, Where::Kept },
        { View::Side, "web site", kWeb, false, Where::NewTab },
        { View::Side, "built-in page", kInternal, false, Where::NewTab },
        { View::Side, "sign-in host", kSignIn, false, Where::NewTab },
        { View::PortalTab, "the opening page (after a failed load)", kOpeningPage, false, Where::Kept },
        { View::PortalTab, "another built-in page", kInternal, false, Where::Refused },
        { View::PortalTab, "a name under .localhost right after a sign-in request", kLocalWeb, true, Where::Refused },
        { View::PortalTab, "portal", kPortal, false, Where::Kept },
        { View::PortalTab, "about:blank", kAbout, false, Where::Kept },
        { View::PortalTab, "web site", kWeb, false, Where::NewTab },
        { View::PortalTab, "web site right after a sign-in request", kWeb, true, Where::Browser },
        { View::PortalTab, "sign-in host", kSignIn, false, Where::Browser },
        { View::PortalTab, "mailto", kMailto, false, Where::Browser },
        { View::PortalTab, "data", kData, false, Where::Browser },
        { View::PortalTab, "unparsable", kUnparsed, false, Where::Browser },
        { View::SiteTab, "built-in page", kInternal, false, Where::Refused },
        { View::SiteTab, "the opening page", kOpeningPage, false, Where::Refused },
        { View::SiteTab, "portal", kPortal, false, Where::Kept },
        { View::SiteTab, "web site", kWeb, false, Where::Kept },
        { View::SiteTab, "web site right after a sign-in request", kWeb, true, Where::Kept },
        { View::SiteTab, "sign-in host", kSignIn, false, Where::Browser },
        { View::SiteTab, "mailto", kMailto, false, Where::Browser },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string("view ") + std::to_string(int(c.view)) + ", " + c.what);
        std::atomic<std::uint64_t> deadline { c.in_sign_in_window ? std::uint64_t(kNow + 60) : 0 };
        shared::NavigationOutcome outcome;
        switch (c.view) {
        case View::Builtin: outcome = shared::internal_navigation_only(c.to); break;
        case View::Side: outcome = shared::side_navigation_policy(c.to); break;
        case View::PortalTab: outcome = shared::tab_navigation_policy(false, c.to, deadline, kNow); break;
        case View::SiteTab: outcome = shared::tab_navigation_policy(true, c.to, deadline, kNow); break;
        }
        EXPECT_STREQ(name(where(outcome)), name(c.expected));
    }
}

struct WindowCase {
    View view;
    char const* what;
    shared::AddressFacts to;
    bool sized;
    bool in_sign_in_window;
    Where expected;
};

TEST(WebViewPolicies, NewWindowTable)
{
    std::vector<WindowCase> const cases {
        { View::Builtin, "portal, sized", kPortal, true, false, Where::Refused },
        { View::Builtin, "about:blank", kAbout, false, false, Where::Refused },
        { View::Side, "about:blank", kAbout, false, false, Where::PopUp },
        { View::Side, "blob", kBlob, false, false, Where::PopUp },
        { View::Side, "portal, sized", kPortal, true, false, Where::PopUp },
        { View::Side, "portal, no size", kPortal, false, false, Where::NewTab },
        { View::Side, "web site, sized", kWeb, true, false, Where::NewTab },
        { View::PortalTab, "about:blank", kAbout, false, false, Where::PopUp },
        { View::PortalTab, "portal, sized", kPortal, true, false, Where::PopUp },
        { View::PortalTab, "portal, no size", kPortal, false, false, Where::NewTab },
        { View::PortalTab, "web site, no size", kWeb, false, false, Where::NewTab },
        { View::PortalTab, "web site, sized", kWeb, true, false, Where::NewTab },
        { View::PortalTab, "web site after a sign-in request", kWeb, false, true, Where::Browser },
        { View::PortalTab, "sign-in host", kSignIn, false, false, Where::Browser },
        { View::PortalTab, "mailto", kMailto, false, false, Where::Browser },
        { View::SiteTab, "web site, sized", kWeb, true, false, Where::PopUp },
        { View::SiteTab, "web site, no size", kWeb, false, false, Where::NewTab },
        { View::SiteTab, "sign-in host, sized", kSignIn, true, false, Where::Browser },
        { View::SiteTab, "mailto", kMailto, false, false, Where::Browser },
        { View::SiteTab, "built-in page, sized", kInternal, true, false, Where::Refused },
        { View::PortalTab, "built-in page", kInternal, false, false, Where::Refused },
        { View::PortalTab, "the opening page", kOpeningPage, false, true, Where::Refused },
        { View::PortalTab, "a name under .localhost after a sign-in request", kLocalWeb, false, true, Where::Refused },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string("view ") + std::to_string(int(c.view)) + ", " + c.what);
        std::atomic<std::uint64_t> deadline { c.in_sign_in_window ? std::uint64_t(kNow + 60) : 0 };
        shared::NewWindowOutcome outcome;
        switch (c.view) {
        case View::Builtin: outcome = shared::deny_new_window(c.to); break;
        case View::Side: outcome = shared::side_new_window_policy(c.to, c.sized); break;
        case View::PortalTab: outcome = shared::tab_new_window_policy(false, c.to, c.sized, deadline, kNow); break;
        case View::SiteTab: outcome = shared::tab_new_window_policy(true, c.to, c.sized, deadline, kNow); break;
        }
        EXPECT_STREQ(name(where(outcome)), name(c.expected));
    }
}

TEST(WebViewPolicies, SignInHandoffServesOnlyTheFirstOutsideAddress)
{
    std::atomic<std::uint64_t> deadline { kNow + shared::kSignInHandoffSeconds };
    EXPECT_EQ(where(shared::tab_navigation_policy(false, kWeb, deadline, kNow + 5)), Where::Browser);
    EXPECT_EQ(deadline.load(), 0u);
    EXPECT_EQ(where(shared::tab_navigation_policy(false, kWeb, deadline, kNow + 6)), Where::NewTab);

    // The deadline itself still counts; a second later it does not, and it is used up anyway.
    deadline = kNow + 120;
    EXPECT_EQ(where(shared::tab_navigation_policy(false, kWeb, deadline, kNow + 120)), Where::Browser);
    deadline = kNow + 120;
    EXPECT_EQ(where(shared::tab_navigation_policy(false, kWeb, deadline, kNow + 121)), Where::NewTab);
    EXPECT_EQ(deadline.load(), 0u);

    // A portal tab's new-window request for any address off the portal uses it up, even mailto.
    deadline = kNow + 120;
    EXPECT_EQ(where(shared::tab_new_window_policy(false, kMailto, false, deadline, kNow)), Where::Browser);
    EXPECT_EQ(deadline.load(), 0u);
    EXPECT_EQ(where(shared::tab_new_window_policy(false, kWeb, false, deadline, kNow)), Where::NewTab);

    // Addresses that never reach the outside leave it in place.
    for (auto const& kept : { kPortal, kAbout, kInternal }) {
        deadline = kNow + 120;
        (void)shared::tab_navigation_policy(false, kept, deadline, kNow);
        EXPECT_EQ(deadline.load(), kNow + 120u);
    }
    deadline = kNow + 120;
    (void)shared::tab_navigation_policy(true, kWeb, deadline, kNow);
    EXPECT_EQ(deadline.load(), kNow + 120u);
}

TEST(WebViewPolicies, ViewKinds)
{
    for (auto label : { "bar", "nav", "menu", "tools", "capture" })
        EXPECT_EQ(shared::view_kind(label), shared::ViewKind::Builtin) << label;
    EXPECT_EQ(shared::view_kind("side"), shared::ViewKind::Side);
    EXPECT_EQ(shared::view_kind("tab-12"), shared::ViewKind::Tab);
    for (auto label : { "tab-", "tab-x", "tab-1a", "main", "" })
        EXPECT_EQ(shared::view_kind(label), shared::ViewKind::Other) << label;
}

TEST(WebViewPolicies, UserAgentAndBrowserArguments)
{
    EXPECT_EQ(shared::web_view_user_agent(std::string("156.0.8078.149"), "0.1.10"),
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 "
        "Safari/537.36 Edg/156.0.0.0 QuillmontWindows/0.1.10");
    for (auto const& unreadable : { std::optional<std::string> {}, std::optional<std::string> { "" }, std::optional<std::string> { ".1" } })
        EXPECT_EQ(shared::web_view_user_agent(unreadable, "1.2.3"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 "
            "Safari/537.36 Edg/130.0.0.0 QuillmontWindows/1.2.3");

    // The running App's agent comes from the version the engine read at start, without asking
    // the browser from the calling thread (the UI thread builds views).
    auto test = testing_support::TestApp::create();
    ASSERT_TRUE(test.app->create_window({ .label = "main" }).has_value());
    ASSERT_TRUE(test.app->build_child_view("main", { .label = "bar", .url = "bar.html" }).has_value());
    EXPECT_EQ(shared::web_view_user_agent(*test.app), shared::web_view_user_agent(std::string(platform::FakeEngine::kVersion), build::kVersion));
    EXPECT_TRUE(test.engine->devtools_calls().empty());

    auto const args = shared::web_view_browser_args();
    EXPECT_EQ(args.size(), 219u);
    EXPECT_EQ(shared::web_view_browser_arg_list(),
        (std::vector<std::string> { "--disable-features=msWebOOUI,msPdfOOUI,IntensiveWakeUpThrottling",
            "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
            "--disable-backgrounding-occluded-windows", "--autoplay-policy=no-user-gesture-required" }));
}

TEST(WebViewPolicies, PermissionsGrantedOnlyToThePortalInSideAndTabViews)
{
    platform::PermissionPolicy const portal_grants {
        { "microphone", platform::PermissionState::Granted },
        { "notifications", platform::PermissionState::Granted },
    };
    EXPECT_EQ(shared::permission_policy_for("tab-3", true), portal_grants);
    EXPECT_EQ(shared::permission_policy_for("side", true), portal_grants);
    EXPECT_TRUE(shared::permission_policy_for("tab-3", false).empty());
    EXPECT_TRUE(shared::permission_policy_for("side", false).empty());
    EXPECT_TRUE(shared::permission_policy_for("bar", true).empty());
    EXPECT_TRUE(shared::permission_policy_for("capture", true).empty());

    EXPECT_EQ(shared::devtools_permission_name(shared::PermissionKind::Microphone), "microphone");
    EXPECT_EQ(shared::devtools_permission_name(shared::PermissionKind::Notifications), "notifications");
    EXPECT_EQ(shared::devtools_permission_name(shared::PermissionKind::Camera), "camera");
    EXPECT_EQ(shared::devtools_permission_name(shared::PermissionKind::Autoplay), std::nullopt);
}

// The thin handlers on the fake engine: the verdict comes back at once, the hand-off happens.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> outside;
    std::vector<std::pair<std::string, std::string>> routed;
    std::vector<shared::HandoffSource> sources;  // who asked for each route, in order

    shared::PolicyLinks links(std::function<bool(std::string const&)> site)
    {
        return shared::PolicyLinks {
            .classify = [](std::string const& address) {
                if (address.starts_with("https://portal/"))
                    return kPortal;
                if (address.starts_with("mailto:"))
                    return kMailto;
                return kWeb;
            },
            .tab_is_site = std::move(site),
            .route_tab_link = [this](shared::PageAddress const& address, shared::HandoffSource const& source) {
                std::lock_guard lock(mutex);
                routed.emplace_back(address.url.href(), source.view);
                sources.push_back(source);
                changed.notify_all();
            },
            .route_side_link = [this](shared::PageAddress const& address, shared::HandoffSource const& source) {
                std::lock_guard lock(mutex);
                routed.emplace_back(address.url.href(), "side");
                sources.push_back(source);
                changed.notify_all();
            },
            .hand_to_system = [this](shared::PageAddress const& address, shared::HandoffSource const&) {
                std::lock_guard lock(mutex);
                outside.push_back(address.url.href());
            },
        };
    }

    std::vector<std::pair<std::string, std::string>> wait_routed(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return routed.size() >= count; });
        return routed;
    }
};

TEST(WebViewPolicies, HandlersOnTheEngine)
{
    auto test = testing_support::TestApp::create();
    auto& app = *test.app;
    shared::manage_web_view_policies(app);
    Recorder recorder;
    platform::ChildViewOptions options { .label = "tab-4" };
    options.handlers.navigation = shared::navigation_handler(app, "tab-4", recorder.links([](auto const&) { return false; }));
    options.handlers.new_window = shared::new_window_handler(app, "tab-4", recorder.links([](auto const&) { return false; }));
    ASSERT_TRUE(app.create_window({ .label = "main" }));
    ASSERT_TRUE(app.build_child_view("main", options));

    auto kept = test.engine->raise_navigation({ .view = "tab-4", .url = "https://portal/inbox" });
    auto routed = test.engine->raise_navigation({ .view = "tab-4", .url = "https://example.org/" });
    auto mail = test.engine->raise_new_window({ .view = "tab-4", .url = "mailto:a@example.org" });
    auto popup = test.engine->raise_new_window({ .view = "tab-4", .url = "https://portal/call", .user_gesture = true, .sized = true });
    // A pop-up the page or one of its frames opens by itself does not open; the person's click in a
    // frame opens one as a click in the page does.
    auto unasked = test.engine->raise_new_window({ .view = "tab-4", .url = "https://portal/call", .sized = true });
    auto unasked_in_frame = test.engine->raise_new_window(
        { .view = "tab-4", .url = "https://portal/call", .sized = true, .main_frame = false });
    auto clicked_in_frame = test.engine->raise_new_window(
        { .view = "tab-4", .url = "https://portal/call", .user_gesture = true, .sized = true, .main_frame = false });
    app.loop().run_until_idle();

    EXPECT_EQ(*kept, NavigationDecision::Allow);
    EXPECT_EQ(*routed, NavigationDecision::Cancel);
    EXPECT_EQ(*mail, NewWindowDecision::Refuse);
    EXPECT_EQ(*popup, NewWindowDecision::Allow);
    EXPECT_EQ(*unasked, NewWindowDecision::Refuse);
    EXPECT_EQ(*unasked_in_frame, NewWindowDecision::Refuse);
    EXPECT_EQ(*clicked_in_frame, NewWindowDecision::Allow);
    EXPECT_EQ(recorder.wait_routed(1), (std::vector<std::pair<std::string, std::string>> { { "https://example.org/", "tab-4" } }));
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.outside, std::vector<std::string> { "mailto:a@example.org" });
}

// A page may not open tabs by itself, one after another: each would be a view of its own with a
// fresh hand-off budget. A new tab, like a pop-up, opens only at the person's click, in the page or
// in one of its frames (links in embedded maps, videos and documents); what does go on is routed
// with who asked for it, the side panel's as a tab's.
TEST(WebViewPolicies, NewTabsNeedAGesture)
{
    struct Case {
        char const* view;
        char const* url;
        bool user_gesture;
        bool main_frame;
        bool routed;
    };
    std::vector<Case> const cases {
        { "tab-4", "https://example.org/", false, true, false },
        { "tab-4", "https://example.org/", false, false, false },
        { "tab-4", "https://example.org/", true, false, true },
        { "tab-4", "https://example.org/", true, true, true },
        { "tab-4", "https://portal/crm", false, true, false },
        { "tab-5", "https://example.org/", false, true, false },  // a web-site tab
        { "tab-5", "https://example.org/", false, false, false },
        { "tab-5", "https://example.org/", true, false, true },
        { "tab-5", "https://example.org/", true, true, true },
        { "side", "https://example.org/", false, true, false },
        { "side", "https://example.org/", false, false, false },
        { "side", "https://example.org/", true, false, true },
        { "side", "https://portal/crm", true, true, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.view) + " " + c.url + (c.user_gesture ? ", gesture" : "") + (c.main_frame ? "" : ", frame"));
        Recorder recorder;
        {
            auto test = testing_support::TestApp::create();
            auto& app = *test.app;
            shared::manage_web_view_policies(app);
            ASSERT_TRUE(app.create_window({ .label = "main" }));
            platform::ChildViewOptions options { .label = c.view };
            auto links = recorder.links([](std::string const& label) { return label == "tab-5"; });
            options.handlers.navigation = shared::navigation_handler(app, c.view, links);
            options.handlers.new_window = shared::new_window_handler(app, c.view, links);
            ASSERT_TRUE(app.build_child_view("main", options));
            auto verdict = test.engine->raise_new_window(
                { .view = c.view, .url = c.url, .user_gesture = c.user_gesture, .main_frame = c.main_frame });
            app.loop().run_until_idle();
            EXPECT_EQ(*verdict, NewWindowDecision::Refuse);
        }  // the App waits for its background jobs, the routing among them
        std::lock_guard lock(recorder.mutex);
        ASSERT_EQ(recorder.sources.size(), c.routed ? 1u : 0u);
        if (c.routed) {
            EXPECT_EQ(recorder.routed[0].first, c.url);
            EXPECT_EQ(recorder.sources[0].view, c.view);
            EXPECT_TRUE(recorder.sources[0].user_gesture);
            EXPECT_EQ(recorder.sources[0].main_frame, c.main_frame);
        }
        EXPECT_TRUE(recorder.outside.empty());
    }
}

TEST(WebViewPolicies, BarReloadsOnceAfterItsFirstLoad)
{
    auto test = testing_support::TestApp::create();
    auto& app = *test.app;
    shared::manage_web_view_policies(app);
    platform::ChildViewOptions options { .label = "bar", .url = "bar.html" };
    options.handlers.page_load = shared::bar_page_load_handler(app);
    ASSERT_TRUE(app.create_window({ .label = "main" }));
    ASSERT_TRUE(app.build_child_view("main", options));
    for (int load = 0; load < 3; ++load) {
        test.engine->raise_load_finished("bar", true);
        app.loop().run_until_idle();
    }
    EXPECT_EQ(test.engine->view("bar")->reloads, 1);
}

}  // namespace
}  // namespace quillmont

namespace quillmont {
namespace {

std::string sign_in_host()
{
    std::string hosts = build::kSignInHosts;
    return hosts.substr(0, hosts.find(';'));
}

// (view, the opener's page, address) -> where the address goes, with the real address rules.
TEST(WebViewPolicies, AddressTable)
{
    auto const portal = shared::portal_origin();
    auto const internal = std::string("http://") + build::kInternalHost;
    auto const sign_in = "https://" + sign_in_host();
    struct Case {
        std::string view;
        std::string from;  // a portal address makes a portal tab, any other a web-site tab
        std::string to;
        bool sized;
        Where navigation;
        Where new_window;
    };
    std::vector<Case> const cases {
        { "tab-1", portal + "/crm", portal + "/inbox?x=1", false, Where::Kept, Where::NewTab },
        { "tab-1", portal + "/crm", portal + "/call", true, Where::Kept, Where::PopUp },
        { "tab-1", portal + "/crm", portal + ":443/crm", false, Where::Kept, Where::NewTab },
        { "tab-1", portal + "/crm", portal + ":8443/crm", false, Where::NewTab, Where::NewTab },
        { "tab-1", portal + "/crm", "http://" + portal.substr(8) + "/crm", false, Where::NewTab, Where::NewTab },
        { "tab-1", portal + "/crm", "https://example.org/page", false, Where::NewTab, Where::NewTab },
        { "tab-1", portal + "/crm", "https://example.org/page", true, Where::NewTab, Where::NewTab },
        { "tab-1", portal + "/crm", sign_in + "/o/oauth2", false, Where::Browser, Where::Browser },
        { "tab-1", portal + "/crm", "https://" + [] { auto h = sign_in_host(); for (auto& c : h) c = char(std::toupper(c)); return h; }() + "/x", false, Where::Browser, Where::Browser },
        { "tab-1", portal + "/crm", internal + "/index.html", false, Where::Kept, Where::Refused },
        { "tab-1", portal + "/crm", internal + "/tools.html", false, Where::Refused, Where::Refused },
        { "tab-1", portal + "/crm", "http://QUILLMONT.localhost./tools.html", false, Where::Refused, Where::Refused },
        { "tab-1", portal + "/crm", "http://quillmont.localhost./index.html", false, Where::Refused, Where::Refused },
        // The built-in pages have one origin: the opening page on another scheme or port is none.
        { "tab-1", portal + "/crm", "https://" + std::string(build::kInternalHost) + "/index.html", false, Where::Refused, Where::Refused },
        { "tab-1", portal + "/crm", internal + ":8080/index.html", false, Where::Refused, Where::Refused },
        { "tab-1", portal + "/crm", internal + ":80/index.html", false, Where::Kept, Where::Refused },
        { "tab-1", portal + "/crm", "http://x.localhost/", false, Where::NewTab, Where::NewTab },
        { "tab-1", portal + "/crm", "about:blank", false, Where::Kept, Where::PopUp },
        { "tab-1", portal + "/crm", "mailto:someone@example.org", false, Where::Browser, Where::Browser },
        { "tab-1", portal + "/crm", "tel:+15551234", false, Where::Browser, Where::Browser },
        { "tab-1", portal + "/crm", "javascript:alert(1)", false, Where::Browser, Where::Browser },
        { "tab-2", "https://example.org/", "https://other.example/", false, Where::Kept, Where::NewTab },
        { "tab-2", "https://example.org/", "https://other.example/", true, Where::Kept, Where::PopUp },
        { "tab-2", "https://example.org/", portal + "/crm", false, Where::Kept, Where::NewTab },
        { "tab-2", "https://example.org/", internal + "/index.html", false, Where::Refused, Where::Refused },
        { "tab-2", "https://example.org/", "http://" + std::string(build::kInternalHost) + ":8080/bar.html", false, Where::Refused, Where::Refused },
        { "tab-2", "https://example.org/", "https://" + std::string(build::kInternalHost) + "/x", true, Where::Refused, Where::Refused },
        { "tab-2", "https://example.org/", "http://Quillmont.LocalHost./tools.html", false, Where::Refused, Where::Refused },
        { "tab-2", "https://example.org/", "http://quillmont.localhost../tools.html", true, Where::Refused, Where::Refused },
        { "tab-2", "https://example.org/", sign_in + "/", true, Where::Browser, Where::Browser },
        { "side", portal + "/panel", portal + "/crm", false, Where::Kept, Where::NewTab },
        { "side", portal + "/panel", portal + "/crm", true, Where::Kept, Where::PopUp },
        { "side", portal + "/panel", "https://example.org/", true, Where::NewTab, Where::NewTab },
        // A blob address has the origin of the page that made it.
        { "side", portal + "/panel", "blob:" + portal + "/0b8e", false, Where::Kept, Where::PopUp },
        { "bar", internal + "/bar.html", internal + "/nav.html", false, Where::Kept, Where::Refused },
        { "bar", internal + "/bar.html", "https://" + std::string(build::kInternalHost) + "/nav.html", false, Where::Refused, Where::Refused },
        { "bar", internal + "/bar.html", internal + ":8080/nav.html", false, Where::Refused, Where::Refused },
        { "bar", internal + "/bar.html", "http://quillmont.localhost./nav.html", false, Where::Refused, Where::Refused },
        { "capture", internal + "/capture.html", portal + "/crm", true, Where::Refused, Where::Refused },
        { "tools", internal + "/tools.html", "https://example.org/", false, Where::Refused, Where::Refused },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.view + " on " + c.from + " -> " + c.to + (c.sized ? " (sized)" : ""));
        bool const site = shared::view_kind(c.view) == shared::ViewKind::Tab && !shared::address_facts(c.from).portal;
        auto const to = shared::address_facts(c.to);
        std::atomic<std::uint64_t> deadline { 0 };
        Where navigation = Where::Refused;
        Where window = Where::Refused;
        switch (shared::view_kind(c.view)) {
        case shared::ViewKind::Builtin:
        case shared::ViewKind::Other:
            navigation = where(shared::internal_navigation_only(to));
            window = where(shared::deny_new_window(to));
            break;
        case shared::ViewKind::Side:
            navigation = where(shared::side_navigation_policy(to));
            window = where(shared::side_new_window_policy(to, c.sized));
            break;
        case shared::ViewKind::Tab:
            navigation = where(shared::tab_navigation_policy(site, to, deadline, kNow));
            window = where(shared::tab_new_window_policy(site, to, c.sized, deadline, kNow));
            break;
        }
        EXPECT_STREQ(name(navigation), name(c.navigation)) << "navigation";
        EXPECT_STREQ(name(window), name(c.new_window)) << "new window";
    }
}

TEST(WebViewPolicies, PermissionPolicyOnTheApp)
{
    auto test = testing_support::TestApp::create();
    shared::watch_permission_requests(*test.app);
    auto& host = test.engine->host();
    EXPECT_EQ(host.permissions_for("tab-1", shared::portal_origin()).at("notifications"), platform::PermissionState::Granted);
    EXPECT_EQ(host.permissions_for("side", shared::portal_origin()).at("microphone"), platform::PermissionState::Granted);
    EXPECT_TRUE(host.permissions_for("tab-1", "https://example.org").empty());
    EXPECT_TRUE(host.permissions_for("tab-1", "null").empty());
    EXPECT_TRUE(host.permissions_for("bar", shared::portal_origin()).empty());
}

}  // namespace
}  // namespace quillmont
