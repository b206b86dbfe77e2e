#include "tabs/pending_actions.h"

namespace quillmont::tabs {

void open_tools(platform::App&, double) { }
void tab_context_menu(platform::App&, std::uint32_t) { }
void copy_link(platform::App&) { }
void go_to_address(platform::App&, std::string) { }
void update_attention(platform::App&) { }
void start_window_drag(platform::App&) { }

}  // namespace quillmont::tabs
