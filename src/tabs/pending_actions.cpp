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
bool side_shown(platform::App&) { return false; }
void set_side_shown(platform::App&, bool) { }
void start_window_drag(platform::App&) { }

}  // namespace quillmont::tabs
