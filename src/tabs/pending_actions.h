// What the bar and tab commands hand to parts of the program that are not built yet: moving the
// window with the mouse. Each does the least that keeps the caller's
// promise (mostly nothing); this is the one list to shorten as those parts arrive.
#pragma once

#include "platform/app/app.h"

#include <cstdint>
#include <string>

namespace quillmont::tabs {

// UI thread: moves window `main` with the mouse. The stand-in desktop has no pointer: nothing.
void start_window_drag(platform::App& app);

}  // namespace quillmont::tabs
