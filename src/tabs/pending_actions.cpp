#include "tabs/pending_actions.h"

namespace quillmont::tabs {

void open_tools(platform::App&, double) { }
void start_window_drag(platform::App&) { }

}  // namespace quillmont::tabs
