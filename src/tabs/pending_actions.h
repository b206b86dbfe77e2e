// What the bar and tab commands hand to parts of the program that are not built yet: the tools
// drop-down, the native tab menu, the address bar's entry and copy
// link, the attention count, and moving the window with the mouse. Each does the least that keeps
// the caller's promise (mostly nothing); this is the one list to shorten as those parts arrive.
#pragma once

#include "platform/app/app.h"

#include <cstdint>
#include <string>

namespace quillmont::tabs {

// The Extensions drop-down, right-aligned to `right`; toggles. Not built: nothing.
void open_tools(platform::App& app, double right);
// The native context menu of a tab. Not built: nothing.
void tab_context_menu(platform::App& app, std::uint32_t id);
// Copies the active tab's address. No clipboard on the stand-in desktop: nothing.
void copy_link(platform::App& app);
// Opens what was typed in the address bar; a plain thread's body. Not built: nothing.
void go_to_address(platform::App& app, std::string text);
// The window title and tray text after tab names changed. Not built: nothing.
void update_attention(platform::App& app);
// UI thread: moves window `main` with the mouse. The stand-in desktop has no pointer: nothing.
void start_window_drag(platform::App& app);

}  // namespace quillmont::tabs
