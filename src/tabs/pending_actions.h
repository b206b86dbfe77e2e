// What the bar and tab commands ask of a desktop this platform does not have: moving the window
// with the mouse needs a pointer, and the stand-in desktop has none. Each does the least that
// keeps the caller's promise (nothing moves); a desktop with a pointer fills these in.
#pragma once

#include "platform/app/app.h"

#include <cstdint>
#include <string>

namespace quillmont::tabs {

// UI thread: moves window `main` with the mouse. The stand-in desktop has no pointer: nothing.
void start_window_drag(platform::App& app);

}  // namespace quillmont::tabs
