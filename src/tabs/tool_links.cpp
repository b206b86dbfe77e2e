/*
 * Builds the set of callbacks the capture tools use to reach the tab strip: the active view's
 * label, its title, a title-bar notice, a bar redraw, the tabs a file may be handed to, and hiding
 * the Extensions drop-down. Each callback locks or posts through the tab code.
 */
#include "tabs/tool_links.h"

#include "tabs/bar_state.h"
#include "tabs/tabs.h"
#include "tabs/tools_menu.h"

namespace quillmont::tabs {

tools::TabLinks tool_links()
{
    return {
        .active_view = [](platform::App& app) -> std::optional<std::string> {
            // The view is looked up and only its label is returned, or none when there is no
            // active tab or view.
            auto view = active_tab_view(app);
            return view ? std::optional<std::string>(view->label) : std::nullopt;
        },
        .active_title = [](platform::App& app) { return active_tab_title(app); },
        .notice = [](platform::App& app, std::string text) { set_notice(app, std::move(text)); },
        .render_bar = [](platform::App& app) { render_bar(app); },
        .hand_over_views = [](platform::App& app) {
            std::vector<std::string> labels;
            auto tabs = lock_tabs(app);
            // Same order as `hand_over_views`: the active tab, the last portal tab, then every
            // tab, keeping only created non-site views.
            std::vector<std::uint32_t> ids { tabs->active, tabs->last_portal };
            for (auto const& tab : tabs->tabs)
                ids.push_back(tab.id);
            for (auto const id : ids)
                if (auto const* tab = tabs->find(id); tab && tab->view_created && !tab->site)
                    labels.push_back(tab->label);
            return labels;
        },
        .hide_tools = [](platform::App& app) { hide_tools(app); },
    };
}

}  // namespace quillmont::tabs
