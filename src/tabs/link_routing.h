// Where an address goes that a page asked for and its own view may not show: into a portal tab,
// into a web-site tab (both opened right after the tab it came from, and made active), or to the
// system's default handler. Also brings the person back to the tab that started a sign-in.
//
// Every function here may block on the UI thread (it opens tabs): run them on a thread of their
// own, never on the UI thread.
#pragma once

#include "platform/app/app.h"
#include "platform/app/clock.h"
#include "platform/url/url.h"
#include "shared/address_rules.h"
#include "shared/web_view_policies.h"
#include "tabs/tab_target.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::tabs {

enum class LinkDestination { PortalTab, WebSiteTab, System };
LinkDestination link_destination(shared::AddressFacts const& to);

// The hand-offs to the system, per view: when each view last handed one over, and who takes them.
struct LinkRouting {
    std::mutex mutex;
    std::map<std::string, platform::SteadyTime> last_handoff;
    shared::ExternalOpener opener;  // empty: the desktop's default handler
};

// The dialler and the mail program start only at the person's own click or key in the frame that
// asked (the engine's gesture), once for each: never for a page or a frame by itself. An address
// the page's script chose within that click or key goes at most one a second, as does a web
// address without the person's gesture; embedded frames hand none of those over by themselves.
// Addresses of this machine's own pages never leave.
inline constexpr platform::Millis kHandoffSpacing { 1000 };
enum class HandoffVerdict {
    Hand,
    NotHandled,    // a scheme the system is not given, or no address at all
    LocalAddress,  // the internal page host, localhost or a name under it
    NoGesture,     // a tel: or mailto: address nobody's click or key asked for
    NotMainFrame,
    TooSoon,
};
HandoffVerdict handoff_verdict(url::Url const& address, shared::HandoffSource const& source,
    std::optional<platform::SteadyTime> last, platform::SteadyTime now);
// The same for an address text, parsed here: one that does not parse is NotHandled.
HandoffVerdict handoff_verdict(std::string_view address, shared::HandoffSource const& source,
    std::optional<platform::SteadyTime> last, platform::SteadyTime now);

// Hands `address` to the system when the verdict allows it; the rest is dropped and logged.
HandoffVerdict hand_to_system(platform::App& app, url::Url const& address, shared::HandoffSource const& source);

// Routes the address by its facts: a portal address opens a portal tab at its path, query and
// fragment; a web address off the sign-in hosts opens a web-site tab; anything else goes to the
// system. The tab shows the address that was judged, not a second reading of its text. A tab
// that cannot open (twelve open, among others) opens nothing; its notice is what the person sees.
void open_link_from_page(platform::App& app, shared::PageAddress const& address, std::optional<std::string> const& opener,
    shared::HandoffSource const& source = {});
// `source` is who asked: the side panel, or the tab the new one opens beside.
void route_side_link(platform::App& app, shared::PageAddress const& address, shared::HandoffSource const& source);
void route_tab_link(platform::App& app, shared::PageAddress const& address, shared::HandoffSource const& source);
// The same for an address text, parsed here; one that does not parse goes nowhere.
void route_side_link(platform::App& app, std::string const& address, shared::HandoffSource const& source);
void route_tab_link(platform::App& app, std::string const& address, shared::HandoffSource const& source);

// The sign-in came back: activate the tab `label` and, when it still shows a portal page, load
// the return address there; when the tab or its view is gone, open a portal tab at the return
// path. `target` is the return address with the path it was made from, as the tab keeps it.
// Any thread: a plain thread waits for the UI thread's answers, the UI thread runs them in place.
void open_return_in_tab(platform::App& app, std::string const& label, TabTarget const& target);
// The same for the return address as text (parsed here) and its path.
void open_return_in_tab(platform::App& app, std::string const& label, std::string const& return_address,
    std::string const& return_path);

// The links of the program's views: routing and system hand-offs as above.
shared::PolicyLinks routing_links(platform::App& app);

}  // namespace quillmont::tabs
