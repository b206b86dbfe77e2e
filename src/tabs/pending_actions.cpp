#include "tabs/pending_actions.h"

#include "tabs/bar_state.h"

namespace quillmont::tabs {

void spawn_tool(platform::App& app, std::string const&, std::string const&)
{
    // A click that seems to do nothing reads as a fault; a notice tells the person why.
    set_notice(app, "Capture tools are not available yet.");
}

void open_tools(platform::App&, double) { }
void hide_tools(platform::App&) { }
void tab_context_menu(platform::App&, std::uint32_t) { }
void copy_link(platform::App&) { }
void go_to_address(platform::App&, std::string) { }
void update_attention(platform::App&) { }
void start_window_drag(platform::App&) { }

}  // namespace quillmont::tabs
