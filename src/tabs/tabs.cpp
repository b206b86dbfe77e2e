/*
 * Keeps the shared tab set behind its lock and answers small questions about it: each lookup locks
 * through `lock_tabs`, finds a tab by id or label, copies out what it needs and unlocks before
 * anything else runs. `manage_tabs` registers the strip's states and routes page events to the
 * side panel. `new_tab` builds a tab from a saved entry, `saved_strip` turns the set back into
 * saved entries, and `save_tabs` writes that copy into the settings. `portal_app_key` and
 * `portal_url_parts` reduce portal addresses to shorter keys.
 */
#include "tabs/tabs.h"

#include "platform/ascii.h"
#include "shared/window_names.h"
#include "side/panel.h"
#include "side/side.h"
#include "tabs/bar_state.h"
#include "tabs/layout.h"
#include "tabs/link_routing.h"
#include "tabs/page_events.h"
#include "tabs/start_path.h"

#include <algorithm>

namespace quillmont::tabs {

Tab* Tabs::find(std::uint32_t id)
{
    // The projection compares each tab's `id`, so the first match wins; the pointer points into
    // the vector and is only good while the lock is held and no tab is added or removed.
    auto it = std::ranges::find(tabs, id, &Tab::id);
    return it == tabs.end() ? nullptr : &*it;
}

Tab* Tabs::find(std::string_view label)
{
    auto it = std::ranges::find(tabs, label, &Tab::label);
    return it == tabs.end() ? nullptr : &*it;
}

TabsGuard lock_tabs(platform::App& app)
{
    // The guard takes the mutex when built and frees it when it goes out of scope, so callers keep
    // it in a local and let it drop.
    return TabsGuard(app.state_of<Tabs>());
}

void manage_tabs(platform::App& app)
{
    app.manage_state<StartPath>();
    app.manage_state<Tabs>();
    app.manage_state<LinkRouting>();
    app.manage_state<TabPageEvents>();
    app.manage_state<MenuClosed>();
    // The panel follows the active tab: it comes and goes with web sites, forgets the reads of a
    // page the tab is leaving, and reads a page again once the page has settled after a load or a
    // new title.
    add_tab_page_listener(app, [](platform::App& app, TabPageEvent const& event) {
        switch (event.change) {
        case TabPageChange::SiteFlipped:
            side::sync_side(app);
            break;
        case TabPageChange::SiteLoadStarted:
            side::drop_panel_reads(app);
            break;
        case TabPageChange::PageChanged:
            // duration_cast to milliseconds cuts off any finer part of the settle time rather than
            // rounding it.
            side::refresh_panel_page(app, std::chrono::duration_cast<std::chrono::milliseconds>(event.settle));
            break;
        }
    });
}

std::string tab_label(std::uint32_t id)
{
    return std::string(shared::kTabViewPrefix) + std::to_string(id);
}

Tab new_tab(std::uint32_t id, shared::SavedTab const& saved)
{
    Tab tab;
    tab.id = id;
    // The label comes from the id alone, so it always matches `tab_label`: id 7 gives the prefix
    // followed by "7".
    tab.label = tab_label(id);
    tab.url = saved.path;
    // Exact bytes: "HTTPS://" counts as a portal tab until its first page load says otherwise.
    tab.site = tab.url.starts_with("http://") || tab.url.starts_with("https://");
    tab.saved_page = saved.page;
    tab.saved_workspace = saved.workspace;
    tab.saved_color = saved.color;
    tab.section = saved.section;
    return tab;
}

std::optional<std::uint32_t> tab_id_by_label(platform::App& app, std::string_view label)
{
    auto tabs = lock_tabs(app);
    auto const* tab = tabs->find(label);
    return tab ? std::optional(tab->id) : std::nullopt;
}

std::optional<std::string> active_tab_label(platform::App& app)
{
    auto tabs = lock_tabs(app);
    auto const* tab = tabs->find(tabs->active);
    return tab ? std::optional(tab->label) : std::nullopt;
}

bool tab_is_site(platform::App& app, std::string_view label)
{
    auto tabs = lock_tabs(app);
    auto const* tab = tabs->find(label);
    return tab && tab->site;
}

bool active_tab_is_site(platform::App& app)
{
    auto tabs = lock_tabs(app);
    auto const* tab = tabs->find(tabs->active);
    return tab && tab->site;
}

std::optional<platform::ViewState> active_tab_view(platform::App& app)
{
    // `active_tab_label` has already unlocked, so the view lookup runs with no tab lock held.
    auto const label = active_tab_label(app);
    if (!label)
        return std::nullopt;
    return app.view_by_label(*label);
}

std::string active_tab_title(platform::App& app)
{
    auto tabs = lock_tabs(app);
    auto const* tab = tabs->find(tabs->active);
    // No active tab gives an empty title, not an error.
    return tab ? display_tab(*tab).page : std::string();
}

std::vector<std::string> created_tab_views(platform::App& app)
{
    std::vector<std::string> labels;
    auto tabs = lock_tabs(app);
    for (auto const& tab : tabs->tabs)
        if (tab.view_created)
            labels.push_back(tab.label);
    return labels;
}

std::vector<std::string> hand_over_views(platform::App& app)
{
    std::vector<std::string> labels;
    auto tabs = lock_tabs(app);
    // Each id is looked up again with `find`, so an active or last-portal id that matches no tab
    // is simply skipped.
    std::vector<std::uint32_t> ids { tabs->active, tabs->last_portal };
    for (auto const& tab : tabs->tabs)
        ids.push_back(tab.id);
    for (auto const id : ids)
        if (auto const* tab = tabs->find(id); tab && tab->view_created && !tab->site)
            labels.push_back(tab->label);
    return labels;
}

std::optional<std::string> portal_app_key(std::string_view path)
{
    // Paths of five bytes or fewer, such as "/apps", can never carry an app id.
    if (path.size() <= 5)
        return std::nullopt;
    std::string_view rest;
    if (path.starts_with("/apps/"))
        rest = path.substr(6);
    else if (path.size() > 10 && path.starts_with("/work/apps/"))
        rest = path.substr(11);
    else
        return std::nullopt;
    // The run stops at the first character that is neither a hex digit nor '-', so
    // "/apps/<id>/settings" keeps only the id.
    auto const run_end = std::ranges::find_if(rest, [](char c) {
        return !(platform::is_ascii_hex_digit(c) || c == '-');
    });
    auto const run = rest.substr(0, static_cast<std::size_t>(run_end - rest.begin()));
    // A "/work/apps/" uuid of 36 characters, hyphens included, passes this test and comes back
    // under "/apps/", so both path forms give the same key.
    if (run.size() < 32)
        return std::nullopt;
    return "/apps/" + std::string(run);
}

std::string portal_url_parts(url::Url const& address)
{
    std::string parts = address.pathname();
    if (auto query = address.query())
        parts += "?" + *query;
    if (auto fragment = address.fragment())
        parts += "#" + *fragment;
    return parts;
}

SavedStrip saved_strip(Tabs const& tabs)
{
    SavedStrip strip;
    for (auto const& tab : tabs.tabs) {
        auto const shown = display_tab(tab);
        strip.tabs.push_back(shared::SavedTab {
            .path = tab.url,
            .page = shown.page == shared::kProductName ? std::string() : shown.page,
            .workspace = shown.workspace,
            .color = shown.color,
            .section = tab.site ? std::string() : tab.section,
        });
    }
    auto const active = std::ranges::find(tabs.tabs, tabs.active, &Tab::id);
    // An active id that matches no tab saves index 0; if the active tab is third in the strip,
    // index 2 is saved.
    strip.active_tab = active == tabs.tabs.end() ? 0 : static_cast<std::uint64_t>(active - tabs.tabs.begin());
    return strip;
}

void save_tabs(platform::App& app)
{
    // The copy is taken inside the settings cycle, so the saves land in the order of their copies:
    // a copy taken earlier is never written over a later one. Lock order: settings, then tabs.
    shared::update_settings(app, [&](shared::Settings& settings) {
        SavedStrip strip;
        {
            auto tabs = lock_tabs(app);
            // The guard's scope ends here, so the tabs lock is freed before the strip is moved
            // into the settings.
            strip = saved_strip(*tabs);
        }
        settings.tabs = std::move(strip.tabs);
        settings.active_tab = strip.active_tab;
    });
}

}  // namespace quillmont::tabs
