// Events of the program's windows.
#pragma once

#include "platform/app/app.h"

namespace quillmont {

void on_window_event(platform::App& app, platform::WindowEvent& event);

}  // namespace quillmont
