// What the bar and tab commands hand to parts of the program that are not built yet: the capture
// tools and their drop-down, the side panel and moving the window with the mouse. Each does the
// least that keeps the caller's promise (mostly nothing); this is the one list to shorten as those
// parts arrive.
#pragma once

#include "platform/app/app.h"

#include <cstdint>
#include <string>

namespace quillmont::tabs {

// The capture tool ("screenshot", "record" or "stop") on a plain thread of its own. Not built:
// the title bar says so instead.
void spawn_tool(platform::App& app, std::string const& tool, std::string const& mode);
// The Extensions drop-down, right-aligned to `right`; toggles. Not built: nothing.
void open_tools(platform::App& app, double right);
// Hides the Extensions drop-down when it exists. No such window is built yet: nothing.
void hide_tools(platform::App& app);
// Whether the person has the side panel switched on. Not built: off.
bool side_shown(platform::App& app);
// Shows or hides the side panel. Not built: nothing.
void set_side_shown(platform::App& app, bool open);
// UI thread: moves window `main` with the mouse. The stand-in desktop has no pointer: nothing.
void start_window_drag(platform::App& app);

}  // namespace quillmont::tabs
