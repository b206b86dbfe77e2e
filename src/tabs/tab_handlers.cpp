/*
 * Updates a tab's record when its view's page starts or finishes loading, reaches a new address,
 * or changes its title. It re-renders the bar and, for the active tab, also tells attention,
 * layout and tab page events. handle_tab_page_load classifies the address as portal, web, or
 * neither (built-in pages, about:blank, unparsable) and passes it to the start or finish handler.
 * Each handler reads and writes the Tab under the lock, then renders and tells after releasing it.
 */
#include "tabs/tab_handlers.h"

#include "shared/address_rules.h"
#include "shared/portal_init_script.h"
#include "tabs/attention.h"
#include "tabs/bar_state.h"
#include "tabs/layout.h"
#include "tabs/link_routing.h"
#include "tabs/page_events.h"
#include "tabs/shortcuts.h"
#include "tabs/start_path.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

namespace quillmont::tabs {

shared::PolicyLinks tab_policy_links(platform::App& app)
{
    return routing_links(app);
}

namespace {

// `website` is true only when `parsed` holds an address, so dereferencing it under `website` is
// sound. At this point only web addresses are stored; a portal address waits for load_finished.
void load_started(platform::App& app, std::string const& label, std::optional<url::Url> const& parsed, bool portal, bool website)
{
    bool found { false };
    bool flipped { false };
    bool active { false };
    {
        auto tabs = lock_tabs(app);
        if (auto* tab = tabs->find(std::string_view(label))) {
            found = true;
            tab->loading = true;
            if (website)
                tab->url = parsed->href();
            // Built-in pages and about:blank leave the tab what it was.
            if ((portal || website) && tab->site != website) {
                // last_portal moves only when a tab turns from a web site into a portal tab, not
                // on every portal load.
                tab->site = website;
                flipped = true;
                if (website) {
                    // A web site has no portal names and cannot hold a portal call.
                    tab->page.clear();
                    tab->workspace.clear();
                    tab->workspace_id.clear();
                    tab->color.clear();
                    tab->call.reset();
                } else {
                    tabs->last_portal = tab->id;
                }
            }
            active = tabs->active == tab->id;
        }
    }
    // The bar is rendered even when no tab has this label, so its loading state stays current.
    render_bar(app);
    if (!found)
        return;
    // Before the new document exists: the documents after it that do not say the kind themselves
    // (about:blank, data:) take it from here.
    if (flipped)
        tell_tab_kind(app, label);
    // A flip in a tab the person is not looking at changes neither the layout nor the attention.
    if (flipped && active) {
        // The address bar (and the side panel) come and go with web sites.
        relayout_main(app);
        update_attention(app);
        tell_tab_page_event(app, { TabPageChange::SiteFlipped, label, website, platform::Millis(0) });
    } else if (website && active) {
        tell_tab_page_event(app, { TabPageChange::SiteLoadStarted, label, true, platform::Millis(0) });
    }
}

// The lock is taken twice: once to clear loading, then again after the address is computed outside
// it. The tab is looked up again because it may have been removed in between.
void load_finished(platform::App& app, std::string const& label, std::optional<url::Url> const& parsed, bool portal, bool website)
{
    bool found { false };
    {
        auto tabs = lock_tabs(app);
        if (auto* tab = tabs->find(std::string_view(label))) {
            found = true;
            tab->loading = false;
        }
    }
    render_bar(app);
    if (!found || !(portal || website))
        return;
    // Portal tabs store the address as portal_url_parts gives it; web sites store the full href.
    auto const address = portal ? portal_url_parts(*parsed) : parsed->href();
    bool active { false };
    {
        auto tabs = lock_tabs(app);
        auto* tab = tabs->find(std::string_view(label));
        if (!tab)
            return;
        tab->url = address;
        active = tabs->active == tab->id;
    }
    // Only the active web-site tab tells a page change, with the load's settle time.
    if (website && active)
        tell_tab_page_event(app, { TabPageChange::PageChanged, label, true, kSettleAfterLoad });
    render_bar(app);
    save_tabs(app);
}

}  // namespace

void handle_tab_page_load(platform::App& app, std::string const& label, std::string const& url, PageLoad event)
{
    std::optional<url::Url> parsed;
    // An unparsable address leaves `parsed` empty, so it counts as neither portal nor web site.
    if (auto address = url::parse_url(url))
        parsed = std::move(*address);
    bool const portal = parsed && shared::is_portal_url(*parsed);
    bool const website = parsed && !portal && shared::is_web_url(*parsed);
    if (event == PageLoad::Started)
        load_started(app, label, parsed, portal, website);
    else
        load_finished(app, label, parsed, portal, website);
}

void handle_tab_address(platform::App& app, std::string const& label, std::string const& url)
{
    auto const parsed = url::parse_url(url);
    // A non-portal address leaves any waiting link in place for a later portal page.
    if (!parsed || !shared::is_portal_url(*parsed))
        return;
    // The opening page was on its way here when the link came: the page it hands over to is the
    // first that can take it.
    if (auto const path = take_waiting_link(app.state_of<StartPath>(), label))
        app.eval_in_view(label, shared::deep_link_click_script(std::nullopt, *path));
}

void handle_tab_title(platform::App& app, std::string const& label, std::string const& title)
{
    bool active { false };
    bool site { false };
    {
        auto tabs = lock_tabs(app);
        if (auto* tab = tabs->find(std::string_view(label))) {
            tab->title = title;
            // Web sites never carry an unread count; portal tabs take theirs from the title.
            tab->unread = tab->site ? 0 : unread_from_title(title);
            active = tabs->active == tab->id;
            site = tab->site;
        }
    }
    if (active) {
        update_attention(app);
        // Only an active web-site tab tells a page change, with the title's settle time.
        if (site)
            tell_tab_page_event(app, { TabPageChange::PageChanged, label, true, kSettleAfterTitle });
    }
    render_bar(app);
}

}  // namespace quillmont::tabs
