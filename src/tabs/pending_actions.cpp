/*
 * Moving the main window with the mouse does nothing here.
 */
#include "tabs/pending_actions.h"

namespace quillmont::tabs {

void start_window_drag(platform::App&) { }

}  // namespace quillmont::tabs
