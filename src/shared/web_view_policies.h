// What each of the program's web views may load, and what happens to an address it may not:
// kept in the view, routed to a tab (a web-site tab beside a portal tab), handed to the person's
// browser, or refused. Decisions are pure functions of the view, the address's classification and
// the sign-in hand-off deadline; the handlers installed on a view only apply them and return at
// once, leaving the routing itself to a background job of the App.
#pragma once

#include "platform/app/app.h"
#include "platform/url/url.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::shared {

// What the address rules say of one address. An address that does not parse has the empty
// scheme and none of the flags.
struct AddressFacts {
    std::string scheme;
    bool portal { false };    // on the portal origin
    bool internal { false };  // on the internal host, under any spelling, scheme or port
    // Exactly the origin the built-in pages are served from (internal_origin): the only place a
    // built-in page is ever shown, so that no second origin carries them.
    bool builtin_origin { false };
    bool opening_page { false };  // the built-in opening page, on that origin
    bool local { false };     // on a host of this machine (is_local_host): never handed outside
    bool web { false };       // http(s) with a host, not internal
    bool sign_in { false };   // on one of the sign-in hosts
    bool operator==(AddressFacts const&) const = default;
};

// The address rules' view of a parsed address.
AddressFacts address_facts(url::Url const& address);
// The same for an address text, parsed here.
AddressFacts address_facts(std::string_view address);

// An address a page or the person asked for, parsed once where it came in, with the address rules'
// facts of that one parse. Past that edge everything decides on this record and loads its `url`,
// never a second reading of its text: a text re-read on its own, such as a portal page's path
// "//host/x", can name another address than the one that was judged.
struct PageAddress {
    url::Url url;
    AddressFacts facts;
};
// The edge: none for a text that does not parse (its facts are none of the flags).
std::optional<PageAddress> read_page_address(std::string_view text);

// Where an address goes besides the view's own verdict.
enum class Handoff {
    None,
    Route,        // to the link routing of the tabs: a web-site tab opens beside the opener
    OpenOutside,  // to the system's handler (browser, mail, dialler)
};

struct NavigationOutcome {
    platform::NavigationDecision verdict { platform::NavigationDecision::Cancel };
    Handoff handoff { Handoff::None };
    bool operator==(NavigationOutcome const&) const = default;
};

struct NewWindowOutcome {
    platform::NewWindowDecision verdict { platform::NewWindowDecision::Refuse };
    Handoff handoff { Handoff::None };
    bool operator==(NewWindowOutcome const&) const = default;
};

// What the web-view policies remember for the program's run: the App's managed state, reached by
// the policies' handlers from any thread.
struct WebViewPolicyState {
    // The sign-in hand-off deadline in Unix seconds, 0 when none. The two loopback commands set it
    // to now + 120 s; a portal tab's policy takes it (exchanges it with 0) for its first outside
    // address, which then goes to the person's browser, where the loopback return expects the
    // sign-in.
    std::atomic<std::uint64_t> sign_in_until { 0 };
    // Set by the bar page's first complete load.
    std::atomic<bool> bar_reloaded { false };
};
// Registers that state.
WebViewPolicyState& manage_web_view_policies(platform::App& app);
inline constexpr std::uint64_t kSignInHandoffSeconds = 120;
// Takes the deadline: true when one was set and `unix_now` is not past it. Always leaves 0.
bool take_sign_in_window(std::atomic<std::uint64_t>& deadline, std::int64_t unix_now);

// Built-in views ("bar", "nav", "menu", "tools", "capture"): built-in pages on their origin only, no pop-ups.
NavigationOutcome internal_navigation_only(AddressFacts const& to);
NewWindowOutcome deny_new_window(AddressFacts const& to);

// The side panel: it stays on the portal; everything else is routed.
NavigationOutcome side_navigation_policy(AddressFacts const& to);
NewWindowOutcome side_new_window_policy(AddressFacts const& to, bool sized);

// A tab view. `site` is true for a web-site tab (a label without a tab counts as a portal tab).
// Of the built-in pages a portal tab shows only the opening page. No outcome hands an address of
// this machine outside: a browser sends "*.localhost" to the loopback.
NavigationOutcome tab_navigation_policy(
    bool site, AddressFacts const& to, std::atomic<std::uint64_t>& deadline, std::int64_t unix_now);
NewWindowOutcome tab_new_window_policy(
    bool site, AddressFacts const& to, bool sized, std::atomic<std::uint64_t>& deadline, std::int64_t unix_now);

// The view kinds, by label.
enum class ViewKind { Builtin, Side, Tab, Other };
ViewKind view_kind(std::string_view label);

// Who asks for an address to go to the system: the view, whether the person's own click or key in
// the frame that asked started it, whether its main frame asked, and whether the page's script
// chose the address within that click or key rather than the person activating a link to it.
struct HandoffSource {
    std::string view;
    bool user_gesture { false };
    bool main_frame { true };
    bool scripted { false };
};

// What the thin handlers call out to. The routing functions run as background jobs of the App.
// Each gets the address the handler parsed; an address that does not parse is handed to none, and
// so is every address of a hand-off whose link is not set.
struct PolicyLinks {
    // Given the parsed address's text; default: address_facts of that parse.
    std::function<AddressFacts(std::string const& address)> classify;
    std::function<bool(std::string const& label)> tab_is_site;
    // A route goes on with who asked for it; a tab's `source.view` is the tab the new one opens beside.
    std::function<void(PageAddress const& address, HandoffSource const& source)> route_tab_link;
    std::function<void(PageAddress const& address, HandoffSource const& source)> route_side_link;
    // The system hand-offs, with who asked: the program's decides by the hand-off rules.
    std::function<void(PageAddress const& address, HandoffSource const& source)> hand_to_system;
};

// The navigation and new-window handlers of the view `label` of `app`, for ViewHandlers. A handler
// runs on the UI thread, parses the engine's address once, returns its verdict at once, and starts
// routing as a background job of the App.
std::function<platform::NavigationDecision(platform::NavigationRequest const&)> navigation_handler(
    platform::App& app, std::string label, PolicyLinks links);
std::function<platform::NewWindowDecision(platform::NewWindowRequest const&)> new_window_handler(
    platform::App& app, std::string label, PolicyLinks links);

// The bar's page-load handler: after the bar page's first complete load in this process, reload
// it once, so that the title bar's drag regions take effect. Later loads do nothing.
std::function<void(std::string const& view, bool ok)> bar_page_load_handler(platform::App& app);

// The user agent of the side and tab views: an Edge-on-Windows text with the engine's major
// version twice (130 when it cannot be read) and the program's version.
std::string web_view_user_agent(std::optional<std::string> const& engine_version, std::string_view app_version);
// The same for the running App, from the version the engine read when it started. Any thread;
// never waits on the browser.
std::string web_view_user_agent(platform::App& app);

// The browser arguments every view shares, as one text, and split into the engine's arguments.
std::string web_view_browser_args();
std::vector<std::string> web_view_browser_arg_list();
// What this engine adds to them: the browser refuses every page's request to capture its own
// tab, at once, since the headless browser has no prompt to ask the person and a page must never
// see its tab, frames of other sites included. The recording takes its pictures from the
// browser's screencast instead, which only the program can start.
inline constexpr char kRefuseTabCaptureArg[] = "--auto-reject-this-tab-capture";

// The permission kinds a WebView2 page may ask for, and the DevTools permission name that stands
// for each in the engine (none where the protocol has no such permission).
enum class PermissionKind {
    Microphone,
    Camera,
    Geolocation,
    Notifications,
    OtherSensors,
    ClipboardRead,
    MultipleAutomaticDownloads,
    FileReadWrite,
    Autoplay,
    LocalFonts,
    MidiSystemExclusiveMessages,
    WindowManagement,
};
std::optional<std::string> devtools_permission_name(PermissionKind kind);

// Permissions. The engine cannot ask the person or the program when a page asks; it asks the
// program, per view and origin, before the first page of that origin loads. This gives the side
// and tab views the grants the program would give when asked: notifications and microphone on
// the portal origin. Every other view and origin keeps the engine's defaults (nothing granted).
platform::PermissionPolicy permission_policy_for(std::string_view label, bool portal_origin);
// Installs that policy on the App for every side and tab view, by their labels.
void watch_permission_requests(platform::App& app);

}  // namespace quillmont::shared
