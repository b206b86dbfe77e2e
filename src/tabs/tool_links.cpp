#include "tabs/tool_links.h"

#include "tabs/bar_state.h"
#include "tabs/tabs.h"

namespace quillmont::tabs {

tools::TabLinks tool_links()
{
    return {
        .active_view = [](platform::App& app) -> std::optional<std::string> {
            auto view = active_tab_view(app);
            return view ? std::optional<std::string>(view->label) : std::nullopt;
        },
        .active_title = [](platform::App& app) { return active_tab_title(app); },
        .notice = [](platform::App& app, std::string text) { set_notice(app, std::move(text)); },
        .render_bar = [](platform::App& app) { render_bar(app); },
    };
}

}  // namespace quillmont::tabs
