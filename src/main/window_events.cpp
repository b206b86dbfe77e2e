#include "main/window_events.h"

namespace quillmont {

void on_window_event(platform::App&, platform::WindowEvent&) { }

}  // namespace quillmont
