// Events of the program's windows.
#pragma once

#include "platform/app/app.h"

namespace quillmont {

void on_window_event(platform::App& app, platform::WindowEvent& event);

// UI thread. Brings the main window forward: shown, not minimised, focused.
void show_main_window(platform::App& app);

}  // namespace quillmont
