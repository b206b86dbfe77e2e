/*
 * Decides where an address that a page asked for goes, and applies the rules for handing addresses
 * to the system. link_destination picks a portal tab, a web-site tab or the system from the
 * address facts, and open_link_from_page follows it with open_tab or hand_to_system.
 * hand_to_system reads and updates the per-view time of the last hand-off in LinkRouting under its
 * mutex, and calls the opener after unlocking. open_return_in_tab uses post_and_wait to ask the UI
 * thread whether the tab's view exists and what it shows before navigating it. routing_links
 * bundles these as callbacks.
 */
#include "tabs/link_routing.h"

#include "build_settings.h"
#include "platform/desktop/open_external.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "platform/log.h"

#include <cstdio>

namespace quillmont::tabs {

namespace {

// This text goes into the log line written by hand_to_system.
char const* verdict_text(HandoffVerdict verdict)
{
    switch (verdict) {
    case HandoffVerdict::Hand: return "handed over";
    case HandoffVerdict::NotHandled: return "not an address for the system";
    case HandoffVerdict::LocalAddress: return "an address of this machine";
    case HandoffVerdict::NoGesture: return "no click or key of the person asked for it";
    case HandoffVerdict::NotMainFrame: return "asked by an embedded frame";
    case HandoffVerdict::TooSoon: return "another hand-over less than a second ago";
    }
    return "";
}

}  // namespace

LinkDestination link_destination(shared::AddressFacts const& to)
{
    // A portal address takes precedence over any other fact about it.
    if (to.portal)
        return LinkDestination::PortalTab;
    // A web address on the sign-in hosts gets no tab and falls through to the system.
    if (to.web && !to.sign_in)
        return LinkDestination::WebSiteTab;
    return LinkDestination::System;
}

HandoffVerdict handoff_verdict(url::Url const& address, shared::HandoffSource const& source,
    std::optional<platform::SteadyTime> last, platform::SteadyTime now)
{
    auto const scheme = address.scheme();
    // Any other scheme, such as file or javascript, is NotHandled.
    if (scheme != "tel" && scheme != "mailto" && scheme != "http" && scheme != "https")
        return HandoffVerdict::NotHandled;
    // Local addresses are refused before any gesture is considered.
    if (shared::is_internal_url(address) || shared::is_local_host(address.hostname()))
        return HandoffVerdict::LocalAddress;
    // A real click or key that script did not drive is handed over at once, with no spacing or
    // frame check.
    if (source.user_gesture && !source.scripted)
        return HandoffVerdict::Hand;
    // A tel or mailto address with no gesture is refused; one that script drove within a gesture
    // falls through to the spacing check.
    if (!source.user_gesture && (scheme == "tel" || scheme == "mailto"))
        return HandoffVerdict::NoGesture;
    if (!source.user_gesture && !source.main_frame)
        return HandoffVerdict::NotMainFrame;
    // With the last hand-off at t, now = t+999 ms gives TooSoon and t+1000 ms gives Hand.
    if (last && now - *last < kHandoffSpacing)
        return HandoffVerdict::TooSoon;
    return HandoffVerdict::Hand;
}

HandoffVerdict handoff_verdict(std::string_view address, shared::HandoffSource const& source,
    std::optional<platform::SteadyTime> last, platform::SteadyTime now)
{
    auto const parsed = url::parse_url(address);
    return parsed ? handoff_verdict(*parsed, source, last, now) : HandoffVerdict::NotHandled;
}

HandoffVerdict hand_to_system(platform::App& app, url::Url const& address, shared::HandoffSource const& source)
{
    auto& routing = app.state_of<LinkRouting>();
    shared::ExternalOpener opener;
    HandoffVerdict verdict;
    {
        std::lock_guard lock(routing.mutex);
        auto const now = app.clock().now();
        auto const last = routing.last_handoff.find(source.view);
        // A view with no entry counts as never having handed an address over.
        verdict = handoff_verdict(address, source,
            last == routing.last_handoff.end() ? std::nullopt : std::optional(last->second), now);
        if (verdict == HandoffVerdict::Hand) {
            // The time is recorded only for Hand, so refused attempts do not push back the next
            // allowed one.
            routing.last_handoff[source.view] = now;
            // The opener is copied under the lock so that the opening itself happens after
            // unlocking.
            opener = routing.opener;
        }
    }
    if (verdict != HandoffVerdict::Hand) {
        // NotHandled is returned without a log line.
        if (verdict != HandoffVerdict::NotHandled)
            platform::log("an address from " + (source.view.empty() ? std::string("a page") : source.view)
                + " was not handed to the system: " + verdict_text(verdict));
        return verdict;
    }
    // An empty opener means the desktop's default handler.
    if (opener)
        shared::open_outside(address, opener);
    else
        shared::open_outside(address);
    return verdict;
}

void open_link_from_page(platform::App& app, shared::PageAddress const& address, std::optional<std::string> const& opener,
    shared::HandoffSource const& source)
{
    switch (link_destination(address.facts)) {
    case LinkDestination::PortalTab:
    case LinkDestination::WebSiteTab:
        // An address no tab takes (a web address with a user name, among others) opens nothing.
        if (auto const target = tab_target_for(address.url))
            (void)open_tab(app, *target, /*activate=*/true, opener);  // open_tab shows the tab limit in the bar and logs a view it cannot make
        return;
    case LinkDestination::System:
        (void)hand_to_system(app, address.url, source);  // what it drops it logs
        return;
    }
}

void route_side_link(platform::App& app, shared::PageAddress const& address, shared::HandoffSource const& source)
{
    open_link_from_page(app, address, std::nullopt, source);
}

void route_tab_link(platform::App& app, shared::PageAddress const& address, shared::HandoffSource const& source)
{
    open_link_from_page(app, address, source.view, source);
}

void route_side_link(platform::App& app, std::string const& address, shared::HandoffSource const& source)
{
    if (auto const read = shared::read_page_address(address))
        route_side_link(app, *read, source);
}

void route_tab_link(platform::App& app, std::string const& address, shared::HandoffSource const& source)
{
    if (auto const read = shared::read_page_address(address))
        route_tab_link(app, *read, source);
}

void open_return_in_tab(platform::App& app, std::string const& label, TabTarget const& target)
{
    auto const id = tab_id_by_label(app, label);
    // An empty answer from the UI thread is treated like a missing view.
    auto const has_view = app.post_and_wait<bool>([&app, label] { return app.view_by_label(label).has_value(); });
    if (!id || !has_view || !*has_view) {
        (void)open_tab(app, target, /*activate=*/true);  // open_tab shows the tab limit in the bar and logs a view it cannot make
        return;
    }
    activate_tab(app, *id);
    // The view's current address is read from the UI thread after activation.
    auto const shown = app.post_and_wait<std::optional<std::string>>([&app, label] { return app.view_url(label); });
    // An empty or absent address becomes an error, so the tab is only brought to the front.
    auto const parsed = shown && *shown ? url::parse_url(**shown) : std::unexpected(std::string());
    // A tab that has meanwhile left the portal is only brought to the front.
    if (parsed && shared::is_portal_url(*parsed))
        app.post_view_message([&app, label, address = target.address.href()] { app.navigate_view(label, address); });
}

void open_return_in_tab(platform::App& app, std::string const& label, std::string const& return_address,
    std::string const& return_path)
{
    auto const address = url::parse_url(return_address);
    if (!address)
        return;
    open_return_in_tab(app, label, TabTarget { *address, return_path });
}

shared::PolicyLinks routing_links(platform::App& app)
{
    shared::PolicyLinks links;
    // Each callback captures app by reference, so the links must not outlive the App.
    links.tab_is_site = [&app](std::string const& label) { return tab_is_site(app, label); };
    links.route_tab_link = [&app](shared::PageAddress const& address, shared::HandoffSource const& source) { route_tab_link(app, address, source); };
    links.route_side_link = [&app](shared::PageAddress const& address, shared::HandoffSource const& source) { route_side_link(app, address, source); };
    links.hand_to_system = [&app](shared::PageAddress const& address, shared::HandoffSource const& source) {
        (void)hand_to_system(app, address.url, source);  // what it drops it logs
    };
    return links;
}

}  // namespace quillmont::tabs
