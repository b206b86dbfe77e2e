// The tab context menu's item events.
#pragma once

#include "platform/app/app.h"

#include <string>

namespace quillmont::tabs {

// Acts only on the ids of the tab menu; every other menu's items pass by.
void on_tab_menu_event(platform::App& app, std::string const& item_id);

}  // namespace quillmont::tabs
