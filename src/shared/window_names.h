// The labels the program's own windows and views are found by, and the height of the strips every
// module lays its views under. Each is named here once so that a view made in one module is found
// by the same name in every other.
#pragma once

#include <string_view>

namespace quillmont::shared {

// The main window, which holds the title bar, the address bar, the tabs' views and the side panel.
inline constexpr char kMainWindow[] = "main";
// The notification-area icon beside the main window.
inline constexpr char kMainTray[] = "main";
// The side panel's view in the main window.
inline constexpr char kSideView[] = "side";
// The title bar's view across the top of the main window, and the address bar's view under it.
inline constexpr char kBarView[] = "bar";
inline constexpr char kNavView[] = "nav";
// Each tab's web view: this prefix and the tab's id ("tab-3").
inline constexpr std::string_view kTabViewPrefix = "tab-";
// The title bar's drop-downs, each a window of its own holding one view of the same label: the
// open tabs ("Open tabs") and the capture tools ("Extensions").
inline constexpr char kMenuWindow[] = "menu";
inline constexpr char kToolsWindow[] = "tools";
// The capture tools' window, holding one view of the same label.
inline constexpr char kCaptureWindow[] = "capture";

// The title bar across the top of the main window and the address bar under it, logical pixels.
inline constexpr int kBarHeight = 42;
inline constexpr int kNavHeight = 40;

}  // namespace quillmont::shared
