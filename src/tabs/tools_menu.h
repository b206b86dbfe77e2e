// The Extensions drop-down (window `tools`): the capture tools in a small list right-aligned under
// the title bar's Extensions button. Like the "Open tabs" drop-down it is built on first use, then
// only hidden and shown, and the click that hid it does not open it again at once.
#pragma once

#include "platform/app/app.h"

namespace quillmont::tabs {

inline constexpr int kToolsWidth = 344;
inline constexpr int kToolsHeight = 204;

// The drop-down's client area in physical pixels, for the main window's client area at (x, y)
// (physical), its scale, and the Extensions button's right edge plus 8 (`right`, logical, from
// main's left edge). Its right edge lines up with `right` unless its left edge would come closer
// than 8 logical pixels to main's; its top is 40 logical pixels below main's.
platform::Rect tools_placement(int main_x, int main_y, double scale, double right);

// Any thread: shows the drop-down under the button, or hides it when it is shown.
void open_tools(platform::App& app, double right);
// Any thread: hides the drop-down when it exists, recording the time when it was shown.
void hide_tools(platform::App& app);

}  // namespace quillmont::tabs
