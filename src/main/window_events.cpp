#include "main/window_events.h"

namespace quillmont {

void on_window_event(platform::App&, platform::WindowEvent&) { }

void show_main_window(platform::App& app)
{
    if (!app.window_by_label("main"))
        return;
    app.show_window("main");
    app.set_window_minimised("main", false);
    app.focus_window("main");
}

}  // namespace quillmont
