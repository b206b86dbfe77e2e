/*
 * Fills each module's links record with functions from the tab strip, the side panel, the numbers
 * and the toasts, and registers every module's state in a fixed order. Each call builds its record
 * afresh, so the program and any fixture that calls these functions get the same wiring.
 * manage_modules runs once before the App starts. manage_tab_strip registers the numbers, then the
 * side panel, then the tabs.
 */
#include "main/module_links.h"

#include "alerts/alerts.h"
#include "kit/kit.h"
#include "main/deep_links.h"
#include "main/window_events.h"
#include "numbers/tab_numbers.h"
#include "platform/log.h"
#include "shared/settings.h"
#include "shared/toasts.h"
#include "shared/web_view_policies.h"
#include "side/panel.h"
#include "signin/slot.h"
#include "tabs/bar_state.h"
#include "tabs/layout.h"
#include "tabs/link_routing.h"
#include "tabs/side_hookup.h"
#include "tabs/tabs.h"
#include "tabs/tools_menu.h"

namespace quillmont {

using platform::App;

tools::ToolsLinks tools_links()
{
    return {
        .active_view = [](App& app) -> std::optional<std::string> {
            // The view's label only; none when the active tab has no view.
            auto view = tabs::active_tab_view(app);
            return view ? std::optional<std::string>(view->label) : std::nullopt;
        },
        .active_title = tabs::active_tab_title,
        .notice = tabs::set_notice,
        .render_bar = tabs::render_bar,
        .hand_over_views = tabs::hand_over_views,
        .hide_tools = tabs::hide_tools,
    };
}

side::SideLinks side_links()
{
    return {
        .active_tab_is_site = tabs::active_tab_is_site,
        .relayout = tabs::relayout_main,
        .render_bar = tabs::render_bar,
        .policy_links = tabs::routing_links,
        .read_page = tabs::read_active_page,
        .open_in_portal_tab = tabs::open_in_portal_tab,
        .apply_numbers_setting = [](App& app) { numbers::apply_numbers_setting(app, !shared::load_settings(app).numbers_off); },
    };
}

numbers::NumbersLinks numbers_links()
{
    return {
        .active_tab_label = tabs::active_tab_label,
        .created_tab_views = tabs::created_tab_views,
        .panel_intent = side::panel_intent,
    };
}

updates::UpdatesLinks updates_links()
{
    return {
        .toast = [](App& app) {
            // Each call hands back a function that keeps the shared toasts object fetched here; a
            // notice that fails to show is only logged.
            return [toasts = shared::shared_toasts(app)](std::string const& title, std::string const& body) {
                if (auto shown = toasts->show(title, body, "update", kTrayNoteLaunch); !shown)
                    platform::log("an update notification was not shown: " + shown.error());
            };
        },
    };
}

void manage_tab_strip(App& app, TabStripLinks links)
{
    // The numbers and the side panel are registered before the tabs, which call into both.
    numbers::manage_numbers(app, std::move(links.numbers));
    side::manage_side(app, std::move(links.side));
    tabs::manage_tabs(app);
}

void manage_modules(App& app)
{
    // From the bottom of the include order up: each module before the ones that call into it.
    shared::manage_web_view_policies(app);
    kit::manage_kit(app);
    updates::manage_updates(app, updates_links());
    tools::manage_tools(app, tools_links());
    // The default TabStripLinks means the program's own side_links and numbers_links.
    manage_tab_strip(app);
    signin::manage_signin(app);
    alerts::manage_alerts(app);
    // Registered last; handle_deep_link and its thread reach this queue through state_of.
    app.manage_state<DeepLinkQueue>();
}

}  // namespace quillmont
