#include "tabs/tab_handlers.h"

#include "main/shared/address_rules.h"
#include "side/panel.h"
#include "tabs/bar_state.h"
#include "tabs/link_routing.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

namespace quillmont::tabs {

PolicyLinks tab_policy_links(platform::App& app)
{
    return routing_links(app);
}

void handle_tab_page_load(platform::App& app, std::string const& label, bool)
{
    auto const address = app.view_url(label);
    auto const parsed = address ? url::parse_url(*address) : std::unexpected(std::string());
    bool found = false;
    {
        auto tabs = lock_tabs(app);
        if (auto* tab = tabs->find(std::string_view(label))) {
            found = true;
            tab->loading = false;
            // The opening page and other built-in pages are not what the tab shows.
            if (parsed && is_portal_url(*parsed))
                tab->url = portal_url_parts(*parsed);
            else if (parsed && is_web_url(*parsed))
                tab->url = parsed->href();
        }
    }
    if (!found)
        return;
    render_bar(app);
    save_tabs(app);
    if (active_tab_label(app) == label && active_tab_is_site(app))
        side::refresh_panel_page(app, side::kLoadRefresh);
}

void handle_tab_title(platform::App& app, std::string const& label, std::string const& title)
{
    {
        auto tabs = lock_tabs(app);
        auto* tab = tabs->find(std::string_view(label));
        if (!tab)
            return;
        tab->title = title;
    }
    render_bar(app);
    if (active_tab_label(app) == label)
        side::refresh_panel_page(app, side::kTitleRefresh);
}

}  // namespace quillmont::tabs
