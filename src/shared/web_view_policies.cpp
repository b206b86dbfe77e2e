#include "shared/web_view_policies.h"

#include "platform/app/clock.h"
#include "platform/app/threads.h"
#include "platform/url/url.h"
#include "shared/address_rules.h"
#include "shared/window_names.h"

#include "build_settings.h"

#include <mutex>

namespace quillmont::shared {

using platform::NavigationDecision;
using platform::NewWindowDecision;

namespace {

constexpr NavigationOutcome kAllow { NavigationDecision::Allow, Handoff::None };
constexpr NavigationOutcome kRefuse { NavigationDecision::Cancel, Handoff::None };
constexpr NavigationOutcome kRouteAndRefuse { NavigationDecision::Cancel, Handoff::Route };
constexpr NavigationOutcome kOutsideAndRefuse { NavigationDecision::Cancel, Handoff::OpenOutside };

constexpr NewWindowOutcome kPopUp { NewWindowDecision::Allow, Handoff::None };
constexpr NewWindowOutcome kNoWindow { NewWindowDecision::Refuse, Handoff::None };
constexpr NewWindowOutcome kRouteNoWindow { NewWindowDecision::Refuse, Handoff::Route };
constexpr NewWindowOutcome kOutsideNoWindow { NewWindowDecision::Refuse, Handoff::OpenOutside };

bool is_about_or_blob(AddressFacts const& to) { return to.scheme == "about" || to.scheme == "blob"; }

template<typename Outcome>
Outcome kept_inside(Outcome outcome, AddressFacts const& to)
{
    if (outcome.handoff == Handoff::OpenOutside && to.local)
        outcome.handoff = Handoff::None;
    return outcome;
}

NavigationOutcome tab_navigation_verdict(bool site, AddressFacts const& to, std::atomic<std::uint64_t>& deadline, std::int64_t unix_now);
NewWindowOutcome tab_new_window_verdict(
    bool site, AddressFacts const& to, bool sized, std::atomic<std::uint64_t>& deadline, std::int64_t unix_now);

}  // namespace

bool take_sign_in_window(std::atomic<std::uint64_t>& deadline, std::int64_t unix_now)
{
    auto const old = deadline.exchange(0);
    return old != 0 && unix_now >= 0 && static_cast<std::uint64_t>(unix_now) <= old;
}

AddressFacts address_facts(url::Url const& address)
{
    return AddressFacts {
        .scheme = address.scheme(),
        .portal = is_portal_url(address),
        .internal = is_internal_url(address),
        .builtin_origin = is_builtin_origin(address),
        .opening_page = is_builtin_origin(address) && address.pathname() == kOpeningPagePath,
        .local = is_internal_url(address) || is_local_host(address.hostname()),
        .web = is_web_url(address),
        .sign_in = is_sign_in_host(address),
    };
}

AddressFacts address_facts(std::string_view address)
{
    auto const parsed = url::parse_url(address);
    return parsed ? address_facts(*parsed) : AddressFacts {};
}

std::optional<PageAddress> read_page_address(std::string_view text)
{
    auto parsed = url::parse_url(text);
    if (!parsed)
        return std::nullopt;
    auto facts = address_facts(*parsed);
    return PageAddress { std::move(*parsed), std::move(facts) };
}

NavigationOutcome internal_navigation_only(AddressFacts const& to) { return to.builtin_origin ? kAllow : kRefuse; }

NewWindowOutcome deny_new_window(AddressFacts const&) { return kNoWindow; }

NavigationOutcome side_navigation_policy(AddressFacts const& to)
{
    if (to.portal || to.scheme == "about")
        return kAllow;
    return kRouteAndRefuse;
}

NewWindowOutcome side_new_window_policy(AddressFacts const& to, bool sized)
{
    if (is_about_or_blob(to))
        return kPopUp;
    if (to.portal && sized)
        return kPopUp;
    return kRouteNoWindow;
}

NavigationOutcome tab_navigation_policy(bool site, AddressFacts const& to, std::atomic<std::uint64_t>& deadline, std::int64_t unix_now)
{
    return kept_inside(tab_navigation_verdict(site, to, deadline, unix_now), to);
}

NewWindowOutcome tab_new_window_policy(
    bool site, AddressFacts const& to, bool sized, std::atomic<std::uint64_t>& deadline, std::int64_t unix_now)
{
    return kept_inside(tab_new_window_verdict(site, to, sized, deadline, unix_now), to);
}

namespace {

NavigationOutcome tab_navigation_verdict(bool site, AddressFacts const& to, std::atomic<std::uint64_t>& deadline, std::int64_t unix_now)
{
    // A web-site tab never shows a built-in page: those pages may call the program's commands. A
    // portal tab shows the opening page only, whatever a page asks for.
    if (to.internal)
        return !site && to.opening_page ? kAllow : kRefuse;
    if (to.portal || to.scheme == "about")
        return kAllow;
    if (to.web && !to.sign_in) {
        if (site)
            return kAllow;
        return take_sign_in_window(deadline, unix_now) ? kOutsideAndRefuse : kRouteAndRefuse;
    }
    return kOutsideAndRefuse;
}

NewWindowOutcome tab_new_window_verdict(
    bool site, AddressFacts const& to, bool sized, std::atomic<std::uint64_t>& deadline, std::int64_t unix_now)
{
    if (is_about_or_blob(to))
        return kPopUp;
    if (sized && (to.portal || site) && to.web && !to.sign_in)
        return kPopUp;
    if (site || to.portal)
        return (to.web && !to.sign_in) ? kRouteNoWindow : kOutsideNoWindow;
    // A portal tab opening anything off the portal uses up the hand-off, whatever the scheme.
    bool const within = take_sign_in_window(deadline, unix_now);
    if (!to.web || within || to.sign_in)
        return kOutsideNoWindow;
    return kRouteNoWindow;
}

}  // namespace

ViewKind view_kind(std::string_view label)
{
    if (label == kBarView || label == kNavView || label == kMenuWindow || label == kToolsWindow || label == kCaptureWindow)
        return ViewKind::Builtin;
    if (label == kSideView)
        return ViewKind::Side;
    if (label.starts_with(kTabViewPrefix) && label.size() > kTabViewPrefix.size()
        && label.substr(kTabViewPrefix.size()).find_first_not_of("0123456789") == std::string_view::npos)
        return ViewKind::Tab;
    return ViewKind::Other;
}

namespace {

void hand_off(platform::App& app, Handoff handoff, ViewKind kind, HandoffSource const& source,
    std::optional<PageAddress> const& to, PolicyLinks const& links)
{
    // An address that does not parse goes nowhere: no handler could take it.
    if (!to)
        return;
    auto const& address = *to;
    switch (handoff) {
    case Handoff::None:
        return;
    case Handoff::OpenOutside:
        if (links.hand_to_system)
            links.hand_to_system(address, source);
        return;
    case Handoff::Route:
        // The routing may wait for the UI thread (it opens tabs); the handler must not.
        if (kind == ViewKind::Side && links.route_side_link)
            app.spawn_background("route-side-link", [route = links.route_side_link, address, source] { route(address, source); });
        else if (kind == ViewKind::Tab && links.route_tab_link)
            app.spawn_background("route-tab-link", [route = links.route_tab_link, address, source] { route(address, source); });
        return;
    }
}

// The edge of the engine's addresses: parsed here, once, and classified from that parse.
std::optional<PageAddress> read_request_address(PolicyLinks const& links, std::string const& text)
{
    auto address = read_page_address(text);
    if (address && links.classify)
        address->facts = links.classify(address->url.href());
    return address;
}

bool is_site(PolicyLinks const& links, std::string const& label)
{
    return links.tab_is_site ? links.tab_is_site(label) : false;
}

}  // namespace

std::function<NavigationDecision(platform::NavigationRequest const&)> navigation_handler(
    platform::App& app, std::string label, PolicyLinks links)
{
    return [&app, label = std::move(label), links = std::move(links)](platform::NavigationRequest const& request) {
        auto const kind = view_kind(label);
        auto const address = read_request_address(links, request.url);
        auto const to = address ? address->facts : AddressFacts {};
        NavigationOutcome outcome = kRefuse;
        switch (kind) {
        case ViewKind::Builtin:
            outcome = internal_navigation_only(to);
            break;
        case ViewKind::Side:
            outcome = side_navigation_policy(to);
            break;
        case ViewKind::Tab:
            outcome = tab_navigation_policy(is_site(links, label), to, app.state_of<WebViewPolicyState>().sign_in_until, app.clock().unix_now());
            break;
        case ViewKind::Other:
            outcome = internal_navigation_only(to);
            break;
        }
        hand_off(app, outcome.handoff, kind, { label, request.user_gesture, request.main_frame, request.scripted }, address, links);
        return outcome.verdict;
    };
}

std::function<NewWindowDecision(platform::NewWindowRequest const&)> new_window_handler(
    platform::App& app, std::string label, PolicyLinks links)
{
    return [&app, label = std::move(label), links = std::move(links)](platform::NewWindowRequest const& request) {
        auto const kind = view_kind(label);
        auto const address = read_request_address(links, request.url);
        auto const to = address ? address->facts : AddressFacts {};
        NewWindowOutcome outcome = kNoWindow;
        switch (kind) {
        case ViewKind::Builtin:
        case ViewKind::Other:
            outcome = deny_new_window(to);
            break;
        case ViewKind::Side:
            outcome = side_new_window_policy(to, request.sized);
            break;
        case ViewKind::Tab:
            outcome = tab_new_window_policy(
                is_site(links, label), to, request.sized, app.state_of<WebViewPolicyState>().sign_in_until, app.clock().unix_now());
            break;
        }
        // A pop-up or a new tab opens only at the person's click: a page or a frame in it may not
        // open windows by itself, one after another, nor tabs, each of which would be a view with
        // hand-offs of its own. The click may be in any frame: "open in a new tab" links live in
        // embedded maps, videos and documents; a key counts only in a frame the person clicked
        // into (the engine's gesture). What goes to the system follows the hand-off rules.
        if (!request.user_gesture) {
            outcome.verdict = NewWindowDecision::Refuse;
            // A routed address the routing would open in a tab (a portal page, a web site off the
            // sign-in hosts); the rest goes to the system under the hand-off rules.
            if (outcome.handoff == Handoff::Route && (to.portal || (to.web && !to.sign_in)))
                outcome.handoff = Handoff::None;
        }
        hand_off(app, outcome.handoff, kind, { label, request.user_gesture, request.main_frame, request.scripted }, address, links);
        return outcome.verdict;
    };
}

std::function<void(std::string const& view, bool ok)> bar_page_load_handler(platform::App& app)
{
    return [&app](std::string const& view, bool) {
        if (app.state_of<WebViewPolicyState>().bar_reloaded.exchange(true))
            return;
        // The reload runs as its own task: this handler is inside the engine's load event.
        app.post_view_message([&app, view] { app.reload_view(view); });
    };
}

std::string web_view_user_agent(std::optional<std::string> const& engine_version, std::string_view app_version)
{
    std::string major = "130";
    if (engine_version) {
        auto const dot = engine_version->find('.');
        auto const part = engine_version->substr(0, dot);
        if (!part.empty())
            major = part;
    }
    return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" + major
        + ".0.0.0 Safari/537.36 Edg/" + major + ".0.0.0 QuillmontWindows/" + std::string(app_version);
}

std::string web_view_user_agent(platform::App& app)
{
    auto const version = app.engine().version();
    return web_view_user_agent(version.empty() ? std::nullopt : std::optional(version), build::kVersion);
}

std::string web_view_browser_args()
{
    return "--disable-features=msWebOOUI,msPdfOOUI,IntensiveWakeUpThrottling --disable-background-timer-throttling "
           "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows "
           "--autoplay-policy=no-user-gesture-required";
}

std::vector<std::string> web_view_browser_arg_list()
{
    std::vector<std::string> list;
    auto const text = web_view_browser_args();
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            list.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

std::optional<std::string> devtools_permission_name(PermissionKind kind)
{
    switch (kind) {
    // Browser.setPermission takes the Permissions API's names, not the protocol's PermissionType
    // ones ("audioCapture" is refused there). Sensors and MIDI with system-exclusive messages need
    // more than a name in their descriptor, and nothing grants them.
    case PermissionKind::Microphone: return "microphone";
    case PermissionKind::Camera: return "camera";
    case PermissionKind::Geolocation: return "geolocation";
    case PermissionKind::Notifications: return "notifications";
    case PermissionKind::ClipboardRead: return "clipboard-read";
    case PermissionKind::LocalFonts: return "local-fonts";
    case PermissionKind::WindowManagement: return "window-management";
    case PermissionKind::OtherSensors:
    case PermissionKind::MidiSystemExclusiveMessages:
    case PermissionKind::MultipleAutomaticDownloads:
    case PermissionKind::FileReadWrite:
    case PermissionKind::Autoplay:
        return std::nullopt;
    }
    return std::nullopt;
}

platform::PermissionPolicy permission_policy_for(std::string_view label, bool portal_origin)
{
    auto const kind = view_kind(label);
    if ((kind != ViewKind::Side && kind != ViewKind::Tab) || !portal_origin)
        return {};
    platform::PermissionPolicy policy;
    for (auto granted : { PermissionKind::Notifications, PermissionKind::Microphone })
        policy[*devtools_permission_name(granted)] = platform::PermissionState::Granted;
    return policy;
}

void watch_permission_requests(platform::App& app)
{
    app.set_permission_policy([](std::string const& view, std::string const& origin) {
        // The engine names the origin serialised; "null" and anything unparsable are off the portal.
        return permission_policy_for(view, origin == portal_origin());
    });
}

WebViewPolicyState& manage_web_view_policies(platform::App& app)
{
    return app.manage_state<WebViewPolicyState>();
}

}  // namespace quillmont::shared
