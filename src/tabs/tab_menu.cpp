#include "tabs/tab_menu.h"

namespace quillmont::tabs {

void on_tab_menu_event(platform::App&, std::string const&) { }

}  // namespace quillmont::tabs
